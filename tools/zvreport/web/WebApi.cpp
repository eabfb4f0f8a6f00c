#include "WebApi.h"

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "JsonOutput.h"
#include "OpenStation.h"
#include "SiteArgs.h"
#include "WebExportApi.h"
#include "WebParams.h"
#include "WebSearchApi.h"
#include "images/JpegMarkers.h"
#include "read/SessionRead.h"
#include "read/StationReader.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::tool::web {
namespace {

using read::StationReader;

std::string Where(const std::string& path, const ReportStamp& s) {
  return path + " " + FormatDate(s.date) + " " + FormatTime(s);
}

// The picture's JPEG stream; 422 for a damaged one (what names it).
ApiAnswer PictureAnswer(const CZvImageJPEG& image, const std::string& what) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!zv::images::HasJpegMarkers(image) || !image.GetBuffer(&data, &size))
    return ErrorAnswer(422, what + " is damaged: " + zv::images::kNoJpegMarkers);
  ApiAnswer answer;
  answer.contentType = "image/jpeg";
  answer.body.assign(reinterpret_cast<const char*>(data), size);
  return answer;
}

// A read that found nothing while its site was away: the cache holds nothing of it.
std::optional<ApiAnswer> NothingCached(const SiteWatch& site, bool empty,
                                       const std::string& what) {
  if (!empty || !site.CacheOnly()) return std::nullopt;
  return ErrorAnswer(503, what + ": " + site.Away() + " and its cache holds nothing of it");
}

// The answer of the reads, marked when one came from a site's cache alone.
ApiAnswer Finished(const SiteWatch& site, ApiAnswer answer) {
  if (site.CacheOnly())
    answer.incomplete = site.Away() + ": this answer is what its cache holds and may be incomplete";
  return answer;
}

// The endpoints. Each checks every parameter before it touches the station, then reads
// through the reader the request borrowed.

ApiAnswer SitesAnswer(StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "path", true);
  station.WaitForSite(path);
  SiteReader& reader = station.Reader();
  std::vector<std::string> sites;
  const std::string what = "sites of '" + path + "'";
  const int result = reader.Sites(path, &sites);
  if (result != RESULT_DONE) return ReadError(result, what);
  if (auto refused = NothingCached(reader.Site(), sites.empty(), what)) return *refused;
  return Finished(reader.Site(), JsonAnswer(SitesJson(sites)));
}

ApiAnswer DatesAnswer(StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "site", false);
  station.WaitForSite(path);
  SiteReader& reader = station.Reader();
  std::vector<ReportDate> dates;
  const int result = reader.Dates(path, &dates);
  if (result != RESULT_DONE) return ReadError(result, "dates of " + path);
  if (auto refused = NothingCached(reader.Site(), dates.empty(), "dates of " + path))
    return *refused;
  return Finished(reader.Site(), JsonAnswer(DatesJson(dates)));
}

ApiAnswer SessionsAnswer(StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "site", false);
  const ReportDate date = DateParam(params);
  station.WaitForSite(path);
  SiteReader& reader = station.Reader();
  std::vector<ReportStamp> stamps;
  const std::string what = "sessions of " + path + " " + FormatDate(date);
  const int result = reader.Sessions(path, date, &stamps);
  if (result != RESULT_DONE) return ReadError(result, what);
  if (auto refused = NothingCached(reader.Site(), stamps.empty(), what)) return *refused;
  if (stamps.empty())
    return ErrorAnswer(404, "no sessions recorded at " + path + " on " + FormatDate(date));
  return Finished(reader.Site(), JsonAnswer(SessionsJson(stamps)));
}

// The records of a session: its filters and sensors, and its events when withEvents (those at
// positions first to first + count - 1: count < 0 to the end).
struct RecordsRead {
  ApiAnswer refused;  // status 200: the read succeeded
  SessionRecords records;
};
RecordsRead ReadRecords(StationReader& station, const std::string& endpoint,
                        const std::string& path, const ReportStamp& stamp, bool withEvents,
                        int64_t first = 0, int64_t count = -1) {
  station.WaitForSite(path);
  RecordsRead read;
  bool empty = true;
  const std::string what = endpoint + " of " + Where(path, stamp);
  const int result = read::ReadSessionRecords(station.Reader(), path, stamp, withEvents,
                                              &read.records, &empty, first, count);
  if (result != RESULT_DONE) read.refused = ReadError(result, what);
  else if (auto refused = NothingCached(station.Reader().Site(), empty, what))
    read.refused = *refused;
  return read;
}

// The filters or the sensors of a session, as `json` writes them.
ApiAnswer SessionListAnswer(StationReader& station, const ApiParams& params,
                            const std::string& endpoint,
                            nlohmann::json (*json)(const SessionRecords&)) {
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  RecordsRead read = ReadRecords(station, endpoint, path, stamp, false);
  if (read.refused.status != 200) return read.refused;
  return Finished(station.Reader().Site(), JsonAnswer(json(read.records)));
}

ApiAnswer FiltersAnswer(StationReader& station, const ApiParams& params) {
  return SessionListAnswer(station, params, "filters", FiltersJson);
}

ApiAnswer SensorsAnswer(StationReader& station, const ApiParams& params) {
  return SessionListAnswer(station, params, "sensors", SensorsJson);
}

// The events of a session; with offset or limit only that page is read, and the length of
// the whole list is found by probing read positions (SiteReader::RecordCount) when the page
// does not show it.
ApiAnswer EventsAnswer(StationReader& station, const ApiParams& params) {
  constexpr long long kMaxIndex = std::numeric_limits<int32_t>::max();
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  const std::optional<long long> offset = NumberParam(params, "offset", kMaxIndex);
  const std::optional<long long> limit = NumberParam(params, "limit", kMaxIndex);
  if (!offset && !limit) {
    RecordsRead read = ReadRecords(station, "events", path, stamp, true);
    if (read.refused.status != 200) return read.refused;
    return Finished(station.Reader().Site(), JsonAnswer(EventsJson(read.records)));
  }
  const int64_t first = offset.value_or(0);
  const int64_t count = limit.value_or(kMaxIndex);
  RecordsRead read = ReadRecords(station, "events", path, stamp, true, first, count);
  if (read.refused.status != 200) return read.refused;
  const auto got = static_cast<int64_t>(read.records.events.size());
  int64_t total = first + got;  // a page cut short ends at the end of the list
  // Else the length is probed: beyond a full page, below a page past the end, or throughout
  // when no event was asked for.
  auto probe = [&](int64_t held, int64_t beyond) {
    return station.Reader().RecordCount(READ_SITE_DATE_TIME_EVENT, path, stamp,
                                        archive::kEventRecordSize, &total, held, beyond);
  };
  int result = RESULT_DONE;
  if (count == 0) result = probe(0, -1);
  else if (got == count) result = probe(first + got, -1);
  else if (got == 0 && first > 0) result = probe(0, first);
  if (result != RESULT_DONE) return ReadError(result, "events of " + Where(path, stamp));
  ApiAnswer answer = JsonAnswer(EventsJson(read.records, 0, static_cast<size_t>(-1),
                                           static_cast<size_t>(first)));
  answer.total = total;
  return Finished(station.Reader().Site(), std::move(answer));
}

ApiAnswer PictureOrBackground(StationReader& station, const std::string& path,
                              const ReportStamp& stamp, const std::optional<long long>& number) {
  station.WaitForSite(path);
  SiteReader& reader = station.Reader();
  CZvImageJPEG image;
  const std::string what =
      (number ? "picture " + std::to_string(*number) : std::string("background")) + " of " +
      Where(path, stamp);
  const int result = number ? reader.Picture(path, stamp, *number, &image)
                            : reader.Background(path, stamp, &image);
  if (auto refused = NothingCached(reader.Site(), result == RESULT_FAILED, what)) return *refused;
  if (result != RESULT_DONE) return ReadError(result, what);
  return Finished(reader.Site(), PictureAnswer(image, what));
}

ApiAnswer PictureEndpoint(StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  const std::optional<long long> number =
      NumberParam(params, "number", std::numeric_limits<int32_t>::max());
  if (!number) throw BadParameter{"'number' is missing"};
  return PictureOrBackground(station, path, stamp, number);
}

ApiAnswer BackgroundEndpoint(StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  return PictureOrBackground(station, path, stamp, std::nullopt);
}

// The endpoints by the name that follows "/api/".
using Endpoint = ApiAnswer (*)(StationReader& station, const ApiParams& params);
constexpr std::pair<std::string_view, Endpoint> kEndpoints[] = {
    {"sites", SitesAnswer},        {"dates", DatesAnswer},
    {"sessions", SessionsAnswer},  {"events", EventsAnswer},
    {"sensors", SensorsAnswer},    {"filters", FiltersAnswer},
    {"picture", PictureEndpoint},  {"background", BackgroundEndpoint},
    {"export", ExportAnswer},      {"search", SearchAnswer},
    {"timeline", TimelineAnswer},
};

}  // namespace

ApiAnswer ErrorAnswer(int status, const std::string& message) {
  ApiAnswer answer = JsonAnswer(nlohmann::json{{"error", message}});
  answer.status = status;
  return answer;
}

ApiAnswer WebApi::Handle(const std::string& endpoint, const ApiParams& params) {
  try {
    return Read(endpoint, params);
  } catch (const BadParameter& refusal) {
    return ErrorAnswer(400, refusal.message);
  } catch (const std::exception& e) {
    return ErrorAnswer(500, e.what());
  }
}

ApiAnswer WebApi::Read(const std::string& endpoint, const ApiParams& params) {
  for (const auto& [name, answer] : kEndpoints) {
    if (name != endpoint) continue;
    read::ReaderPool::Lease reader = m_readers.Borrow();
    return answer(*reader, params);
  }
  return ErrorAnswer(404, "no such endpoint: /api/" + endpoint);
}

}  // namespace zv::tool::web
