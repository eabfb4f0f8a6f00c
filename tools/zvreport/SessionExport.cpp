#include "SessionExport.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "ExportPage.h"
#include "JsonOutput.h"
#include "SessionListing.h"
#include "SiteArgs.h"
#include "TextOutput.h"
#include "images/JpegMarkers.h"
#include "read/RecordPages.h"
#include "read/SessionRead.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::tool {
namespace {

using namespace zv::archive;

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

// events.csv (RFC 4180, UTF-8): this heading, then one row per event: index, time, filter,
// source, x, y (empty without a position), pictures (numbers between spaces), text.
constexpr std::string_view kCsvHeading = "index,time,filter,source,x,y,pictures,text\r\n";

void AddCsvRow(const read::SessionRecords& names, const EventRecord& e, int64_t index,
               std::string* out) {
  const bool positioned = (e.flags & kEventHasPosition) != 0;
  std::string pictures;
  for (int p = 0; p < std::min<int>(e.imageCount, kMaxEventImages); ++p) {
    if (p) pictures += ' ';
    pictures += std::to_string(e.images[p]);
  }
  *out += std::to_string(index) + ',' + FormatEventTime(e.time) + ',' +
          CsvField(JsonText(EventFilterName(names, e))) + ',' +
          CsvField(JsonText(EventSourceName(names, e))) + ',' +
          (positioned ? FloatText(e.x) : "") + ',' + (positioned ? FloatText(e.y) : "") + ',' +
          pictures + ',' + CsvField(JsonText(e.text)) + "\r\n";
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

// The JPEG stream of an image read; empty when it holds none or a damaged one.
std::string_view Jpeg(const CZvImageJPEG& image) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!zv::images::HasJpegMarkers(image) || !image.GetBuffer(&data, &size)) return {};
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// JSON text as DumpJson writes it, made a value of the page's data one level down and escaped
// for the page: every line but the first indented by two more. A line break inside a string
// is always escaped: each one is the dump's own.
void AddNested(std::string_view text, std::string* out) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    ScriptJson(text.substr(at, end - at), out);
    if (end < text.size()) *out += "\n  ";
    at = end + 1;
  }
}

void AddValue(const nlohmann::json& value, std::string* out) {
  const std::string text = DumpJson(value);
  AddNested(std::string_view(text).substr(0, text.size() - 1), out);  // its last newline out
}

// A list as --json prints it (a file of DumpJson's text) as a value of the page's data.
bool AddList(const platform::TempFile& list, platform::TempFile* page) {
  std::string out;
  return list.Read(0, std::max<uint64_t>(list.Size(), 1) - 1, [&](std::string_view block) {
    out.clear();
    AddNested(block, &out);
    return page->Append(out);
  });
}

}  // namespace

bool SessionExport::Open() {
  m_zip = std::make_unique<ZipWriter>(SessionTime(m_stamp));
  if (m_zip->Folder().empty()) {
    m_error = m_zip->Error();
    return false;
  }
  for (platform::TempFile* file :
       {&m_eventsJson, &m_eventsCsv, &m_sensorsJson, &m_filtersJson, &m_pictures}) {
    std::optional<platform::TempFile> made = platform::TempFile::Create(m_zip->Folder());
    if (!made) {
      m_error = "cannot make a file in " + m_zip->Folder() + ": " + strerror(errno);
      return false;
    }
    *file = std::move(*made);
  }
  return true;
}

// Appends bytes to file; false with m_error set.
bool SessionExport::Write(platform::TempFile& file, std::string_view bytes) {
  if (file.Append(bytes)) return true;
  m_error = "cannot write in " + m_zip->Folder() + ": " + strerror(errno);
  return false;
}

// Appends *text to file and empties it; false with m_error set.
bool SessionExport::Spill(platform::TempFile& file, std::string* text) {
  if (!Write(file, *text)) return false;
  text->clear();
  return true;
}

int SessionExport::Read(read::SiteReader& reader, const std::string& path,
                        const ReportStamp& stamp) {
  m_path = path;
  m_stamp = stamp;
  read::SessionRecords names;
  int result = read::ReadSessionNames(reader, path, stamp, &names, &m_empty);
  if (result != RESULT_DONE || !Open()) return result;
  std::vector<int32_t> numbers;
  if ((result = ReadEvents(reader, names, &numbers)) != RESULT_DONE) return result;
  if (!m_error.empty()) return RESULT_DONE;
  for (const bool sensors : {true, false}) {
    if ((result = ReadList(reader, sensors)) != RESULT_DONE) return result;
    if (!m_error.empty()) return RESULT_DONE;
  }
  for (int32_t number : numbers) {
    CZvImageJPEG image;
    result = number < 0 ? RESULT_FAILED : reader.Picture(path, stamp, number, &image);
    if (result != RESULT_DONE && result != RESULT_FAILED) return result;
    std::optional<Picture> added;
    if (result == RESULT_DONE && !SpillPicture(number, image, &added)) return RESULT_DONE;
    if (added) m_picturesIn.push_back(*added);
    else m_missing.push_back(number);
  }
  CZvImageJPEG background;
  result = reader.Background(path, stamp, &background);
  if (result != RESULT_DONE && result != RESULT_FAILED) return result;
  if (result == RESULT_DONE) SpillPicture(-1, background, &m_background);
  return RESULT_DONE;
}

// The events a page at a time: events.json and events.csv, and the numbers of the pictures
// they name (sorted, each once) to *numbers.
int SessionExport::ReadEvents(read::SiteReader& reader, const read::SessionRecords& names,
                              std::vector<int32_t>* numbers) {
  read::RecordPages pages(reader, READ_SITE_DATE_TIME_EVENT, m_path, m_stamp, kEventRecordSize);
  JsonArrayText array;
  std::string json;
  std::string csv(kCsvHeading);
  std::vector<uint8_t> page;
  do {
    if (const int result = pages.Next(&page); result != RESULT_DONE) return result;
    int64_t index = pages.Position() - static_cast<int64_t>(page.size() / kEventRecordSize);
    for (size_t at = 0; at + kEventRecordSize <= page.size(); at += kEventRecordSize, ++index) {
      const EventRecord e = EventRecord::Decode(page.data() + at);
      m_empty = false;
      array.Add(EventJson(names, e, static_cast<size_t>(index)), &json);
      AddCsvRow(names, e, index, &csv);
      numbers->insert(numbers->end(), e.images,
                      e.images + std::clamp<int>(e.imageCount, 0, kMaxEventImages));
    }
    // Kept short: a session may name a picture in every event.
    std::sort(numbers->begin(), numbers->end());
    numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
    if (!Spill(m_eventsJson, &json) || !Spill(m_eventsCsv, &csv)) return RESULT_DONE;
  } while (!page.empty() && !pages.Ended());
  array.Close(&json);
  Spill(m_eventsJson, &json);
  return RESULT_DONE;
}

// sensors.json or filters.json, as the tool prints them with --json, a page at a time.
int SessionExport::ReadList(read::SiteReader& reader, bool sensors) {
  SessionListing listing(reader, m_path, m_stamp,
                         sensors ? SessionListing::Kind::kSensors : SessionListing::Kind::kFilters,
                         true);
  platform::TempFile& file = sensors ? m_sensorsJson : m_filtersJson;
  std::string text;
  for (bool last = false; !last;) {
    if (const int result = listing.Next(&text, &last); result != RESULT_DONE) return result;
    if (!Spill(file, &text)) return RESULT_DONE;
  }
  return RESULT_DONE;
}

// Appends the image's JPEG stream to m_pictures: *added says where, or stays empty for an
// image without one. False with m_error set when it cannot be written.
bool SessionExport::SpillPicture(int32_t number, const CZvImageJPEG& image,
                                 std::optional<Picture>* added) {
  const std::string_view bytes = Jpeg(image);
  if (bytes.empty()) return true;
  const uint64_t offset = m_pictures.Size();
  if (!Write(m_pictures, bytes)) return false;
  *added = Picture{number, offset, bytes.size()};
  return true;
}

// index.html: the page with the session's data, which it takes from the lists written.
bool SessionExport::WritePage(const read::SiteWatch& site, platform::TempFile* page) {
  const std::string incomplete =
      site.CacheOnly() ? site.Away() + ": exported from its cache, which may be incomplete" : "";
  const ExportPageParts parts = ExportPage();
  // The data's fields in the order of their names, as DumpJson writes an object.
  std::string text = parts.before + "{\n  \"background\": ";
  AddValue(m_background.has_value(), &text);
  text += ",\n  \"date\": ";
  AddValue(FormatDate(m_stamp.date), &text);
  text += ",\n  \"events\": ";
  if (!Spill(*page, &text) || !AddList(m_eventsJson, page)) return false;
  text += ",\n  \"filters\": ";
  if (!Spill(*page, &text) || !AddList(m_filtersJson, page)) return false;
  text += ",\n  \"incomplete\": ";
  AddValue(JsonText(incomplete), &text);
  text += ",\n  \"pictures\": ";
  nlohmann::json pictures = nlohmann::json::array();
  for (const Picture& picture : m_picturesIn) pictures.push_back(picture.number);
  AddValue(pictures, &text);
  text += ",\n  \"sensors\": ";
  if (!Spill(*page, &text) || !AddList(m_sensorsJson, page)) return false;
  text += ",\n  \"site\": ";
  AddValue(JsonText(m_path), &text);
  text += ",\n  \"time\": ";
  AddValue(FormatTime(m_stamp), &text);
  text += "\n}\n" + parts.after;
  return Spill(*page, &text);
}

std::optional<platform::TempFile> SessionExport::Zip(const read::SiteWatch& site,
                                                     std::string* error) {
  const auto ended = [&](std::optional<platform::TempFile> zip) {
    m_zip.reset();
    return zip;
  };
  std::optional<platform::TempFile> page;
  if (m_error.empty() && !(page = platform::TempFile::Create(m_zip->Folder())))
    m_error = "cannot make a file in " + m_zip->Folder() + ": " + strerror(errno);
  if (!m_error.empty() || !WritePage(site, &*page)) {
    *error = m_error;
    return ended(std::nullopt);
  }
  ZipWriter& zip = *m_zip;
  bool added = zip.Add("index.html", *page, 0, page->Size(), true) &&
               zip.Add("events.json", m_eventsJson, 0, m_eventsJson.Size(), true) &&
               zip.Add("events.csv", m_eventsCsv, 0, m_eventsCsv.Size(), true) &&
               zip.Add("sensors.json", m_sensorsJson, 0, m_sensorsJson.Size(), true) &&
               zip.Add("filters.json", m_filtersJson, 0, m_filtersJson.Size(), true);
  if (added && m_background)
    added = zip.Add("background.jpg", m_pictures, m_background->offset, m_background->size, false);
  for (auto it = m_picturesIn.begin(); added && it != m_picturesIn.end(); ++it)
    added = zip.Add(PictureEntry(it->number), m_pictures, it->offset, it->size, false);
  std::optional<platform::TempFile> bytes = added ? zip.Finish() : std::nullopt;
  if (!bytes) *error = zip.Error();
  return ended(std::move(bytes));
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

}  // namespace zv::tool
