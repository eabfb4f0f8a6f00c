#include "WebApi.h"

#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "JsonOutput.h"
#include "OpenStation.h"
#include "SessionListing.h"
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

// A session's list as SessionListing makes it, as the body of a web answer.
class ListingBody : public BodyStream {
 public:
  template <class... Args>
  explicit ListingBody(Args&&... args) : m_listing(std::forward<Args>(args)...) {}
  SessionListing& Listing() { return m_listing; }
  Part Next(std::string* out) override {
    bool last = false;
    m_failure = m_listing.Next(out, &last);
    return m_failure != RESULT_DONE ? Part::kFailed : last ? Part::kLast : Part::kMore;
  }
  int Failure() const override { return m_failure; }

 private:
  SessionListing m_listing;
  int m_failure = RESULT_DONE;
};

// An answer whose body may be long: what fits in kWholeBody is answered whole (with its
// length); a longer body is sent as it is made, so the request keeps its reader till the end.
constexpr size_t kWholeBody = 256 * 1024;

// The filters, sensors or events (those at positions first to first + count - 1: count < 0 to
// the end) of a session, sent as they are read.
ApiAnswer ListingAnswer(StationReader& station, const std::string& endpoint,
                        const std::string& path, const ReportStamp& stamp,
                        SessionListing::Kind kind, int64_t first = 0, int64_t count = -1,
                        int64_t* listed = nullptr) {
  station.WaitForSite(path);
  const std::string what = endpoint + " of " + Where(path, stamp);
  auto body =
      std::make_shared<ListingBody>(station.Reader(), path, stamp, kind, true, first, count);
  if (const int result = body->Listing().Start(); result != RESULT_DONE)
    return ReadError(result, what);
  if (auto refused = NothingCached(station.Reader().Site(), body->Listing().Empty(), what))
    return *refused;
  ApiAnswer answer;
  for (BodyStream::Part part = BodyStream::Part::kMore; part == BodyStream::Part::kMore;) {
    if (answer.body.size() >= kWholeBody) {
      answer.stream = std::move(body);
      break;
    }
    part = body->Next(&answer.body);
    if (part == BodyStream::Part::kFailed) return ReadError(body->Failure(), what);
  }
  if (listed != nullptr) *listed = body->Listing().Listed();
  return Finished(station.Reader().Site(), std::move(answer));
}

ApiAnswer FiltersAnswer(StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  return ListingAnswer(station, "filters", path, stamp, SessionListing::Kind::kFilters);
}

ApiAnswer SensorsAnswer(StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  return ListingAnswer(station, "sensors", path, stamp, SessionListing::Kind::kSensors);
}

// The events of a session; with offset or limit only that page is read, and the length of
// the whole list is found by probing read positions (SiteReader::RecordCount), never by
// reading the records.
ApiAnswer EventsAnswer(StationReader& station, const ApiParams& params) {
  constexpr long long kMaxIndex = std::numeric_limits<int32_t>::max();
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  const std::optional<long long> offset = NumberParam(params, "offset", kMaxIndex);
  const std::optional<long long> limit = NumberParam(params, "limit", kMaxIndex);
  if (!offset && !limit)
    return ListingAnswer(station, "events", path, stamp, SessionListing::Kind::kEvents);
  const int64_t first = offset.value_or(0);
  const int64_t count = limit.value_or(kMaxIndex);
  // What was read before the answer goes out: the whole page, or its first part.
  int64_t got = 0;
  ApiAnswer answer = ListingAnswer(station, "events", path, stamp, SessionListing::Kind::kEvents,
                                   first, count, &got);
  if (answer.status != 200) return answer;
  int64_t total = first + got;  // a page cut short ends at the end of the list
  // Else the length is probed: beyond what was read of a full page, below a page past the
  // end, or throughout when no event was asked for.
  auto probe = [&](int64_t held, int64_t beyond) {
    return station.Reader().RecordCount(READ_SITE_DATE_TIME_EVENT, path, stamp,
                                        archive::kEventRecordSize, &total, held, beyond);
  };
  int result = RESULT_DONE;
  if (count == 0) result = probe(0, -1);
  else if (got == count || answer.stream) result = probe(first + got, -1);
  else if (got == 0 && first > 0) result = probe(0, first);
  if (result != RESULT_DONE) return ReadError(result, "events of " + Where(path, stamp));
  answer.total = total;
  return answer;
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
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "zvreport: out of memory answering /api/%s\n", endpoint.c_str());
    return ErrorAnswer(500, "out of memory");
  } catch (const std::exception& e) {
    return ErrorAnswer(500, e.what());
  }
}

ApiAnswer WebApi::Read(const std::string& endpoint, const ApiParams& params) {
  if (endpoint == "watch") return m_watches.Open(params);
  for (const auto& [name, answer] : kEndpoints) {
    if (name != endpoint) continue;
    read::ReaderPool::Lease reader = m_readers.Borrow();
    return answer(*reader, params);
  }
  return ErrorAnswer(404, "no such endpoint: /api/" + endpoint);
}

}  // namespace zv::tool::web
