#include "SessionExport.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>

#include "ExportPage.h"
#include "JsonOutput.h"
#include "SiteArgs.h"
#include "TextOutput.h"
#include "ZipWriter.h"
#include "images/JpegMarkers.h"
#include "read/SessionRead.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::tool {
namespace {

using namespace zv::archive;

// The JPEG stream of an image read; empty when it holds none or a damaged one.
std::string Bytes(const CZvImageJPEG& image) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!zv::images::HasJpegMarkers(image) || !image.GetBuffer(&data, &size)) return "";
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string PictureEntry(int32_t number) {
  char name[32];
  snprintf(name, sizeof name, "pictures/%08d.jpg", static_cast<int>(number));
  return name;
}

// A field of a CSV row: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// The shortest text that reads back as the same float.
std::string FloatText(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The session's start as the time of the zip's entries (local time, as the archive keeps it).
time_t SessionTime(const ReportStamp& stamp) {
  std::tm t{};
  t.tm_year = 2000 + stamp.date.year - 1900;
  t.tm_mon = stamp.date.month - 1;
  t.tm_mday = stamp.date.day;
  t.tm_hour = stamp.hour;
  t.tm_min = stamp.minute;
  t.tm_sec = stamp.second;
  t.tm_isdst = -1;
  return mktime(&t);
}

}  // namespace

int SessionExport::Read(read::SiteReader& reader, const std::string& path,
                        const ReportStamp& stamp) {
  m_path = path;
  m_stamp = stamp;
  int result = read::ReadSessionRecords(reader, path, stamp, true, &m_records, &m_empty);
  if (result != RESULT_DONE) return result;
  std::set<int32_t> numbers;
  for (const auto& e : m_records.events)
    numbers.insert(e.images, e.images + std::min<int>(e.imageCount, kMaxEventImages));
  for (int32_t number : numbers) {
    CZvImageJPEG image;
    result = number < 0 ? RESULT_FAILED : reader.Picture(path, stamp, number, &image);
    std::string bytes = result == RESULT_DONE ? Bytes(image) : "";
    if (result != RESULT_DONE && result != RESULT_FAILED) return result;
    if (bytes.empty()) m_missing.push_back(number);
    else m_pictures.emplace(number, std::move(bytes));
  }
  CZvImageJPEG background;
  result = reader.Background(path, stamp, &background);
  if (result != RESULT_DONE && result != RESULT_FAILED) return result;
  if (result == RESULT_DONE) m_background = Bytes(background);
  if (m_background && m_background->empty()) m_background.reset();
  return RESULT_DONE;
}

std::optional<std::string> SessionExport::Zip(const read::SiteWatch& site,
                                              std::string* error) const {
  const std::string incomplete =
      site.CacheOnly() ? site.Away() + ": exported from its cache, which may be incomplete" : "";
  nlohmann::json pictures = nlohmann::json::array();
  for (const auto& [number, bytes] : m_pictures) pictures.push_back(number);
  const nlohmann::json events = EventsJson(m_records);
  const nlohmann::json sensors = SensorsJson(m_records);
  const nlohmann::json filters = FiltersJson(m_records);
  const nlohmann::json page = {{"site", JsonText(m_path)},
                               {"date", FormatDate(m_stamp.date)},
                               {"time", FormatTime(m_stamp)},
                               {"events", events},
                               {"sensors", sensors},
                               {"filters", filters},
                               {"pictures", pictures},
                               {"background", m_background.has_value()},
                               {"incomplete", JsonText(incomplete)}};
  ZipWriter zip(SessionTime(m_stamp));
  bool added = zip.Add("index.html", ExportPage(page), true) &&
               zip.Add("events.json", DumpJson(events), true) &&
               zip.Add("events.csv", EventsCsv(m_records), true) &&
               zip.Add("sensors.json", DumpJson(sensors), true) &&
               zip.Add("filters.json", DumpJson(filters), true);
  if (added && m_background) added = zip.Add("background.jpg", *m_background, false);
  for (auto it = m_pictures.begin(); added && it != m_pictures.end(); ++it)
    added = zip.Add(PictureEntry(it->first), it->second, false);
  std::optional<std::string> bytes = added ? zip.Finish() : std::nullopt;
  if (!bytes) *error = zip.Error();
  return bytes;
}

std::string SessionExport::FileName(const std::string& path, const ReportStamp& stamp) {
  std::string site;
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    site += c == '\\' ? '-' : plain ? c : '_';
  }
  std::string time = FormatTime(stamp);
  for (char& c : time)
    if (c == ':') c = '-';
  return site + "_" + FormatDate(stamp.date) + "_" + time + ".zip";
}

std::string EventsCsv(const read::SessionRecords& records) {
  std::string out = "index,time,filter,source,x,y,pictures,text\r\n";
  for (size_t i = 0; i < records.events.size(); ++i) {
    const EventRecord& e = records.events[i];
    const bool positioned = (e.flags & kEventHasPosition) != 0;
    std::string pictures;
    for (int p = 0; p < std::min<int>(e.imageCount, kMaxEventImages); ++p) {
      if (p) pictures += ' ';
      pictures += std::to_string(e.images[p]);
    }
    out += std::to_string(i) + ',' + FormatEventTime(e.time) + ',' +
           CsvField(JsonText(EventFilterName(records, e))) + ',' +
           CsvField(JsonText(EventSourceName(records, e))) + ',' +
           (positioned ? FloatText(e.x) : "") + ',' + (positioned ? FloatText(e.y) : "") + ',' +
           pictures + ',' + CsvField(JsonText(e.text)) + "\r\n";
  }
  return out;
}

}  // namespace zv::tool
