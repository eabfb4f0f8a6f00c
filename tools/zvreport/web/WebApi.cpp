#include "WebApi.h"

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "JsonOutput.h"
#include "ReadStation.h"
#include "read/SessionRead.h"
#include "SiteArgs.h"
#include "WebParams.h"
#include "WebSearchApi.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::tool::web {
namespace {

std::string Where(const std::string& path, const ReportStamp& s) {
  return path + " " + FormatDate(s.date) + " " + FormatTime(s);
}

ApiAnswer PictureAnswer(const CZvImageJPEG& image) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!image.GetBuffer(&data, &size)) return ErrorAnswer(404, "the picture is empty");
  ApiAnswer answer;
  answer.contentType = "image/jpeg";
  answer.body.assign(reinterpret_cast<const char*>(data), size);
  return answer;
}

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
  if (endpoint == "search") { std::lock_guard<std::mutex> lock(m_readLock); return SearchAnswer(m_station, params); }
  if (endpoint == "timeline") { std::lock_guard<std::mutex> lock(m_readLock); return TimelineAnswer(m_station, params); }
  constexpr long long kMaxIndex = std::numeric_limits<int32_t>::max();
  const bool isSites = endpoint == "sites";
  const bool isRecords = endpoint == "events" || endpoint == "sensors" || endpoint == "filters";
  const bool isImage = endpoint == "picture" || endpoint == "background";
  if (!isSites && !isRecords && !isImage && endpoint != "dates" && endpoint != "sessions")
    return ErrorAnswer(404, "no such endpoint: /api/" + endpoint);

  // Every parameter is checked before the station is touched.
  const std::string path = SiteParam(params, isSites ? "path" : "site", isSites);
  std::optional<ReportDate> date;
  ReportStamp stamp{};
  if (endpoint == "sessions") date = DateParam(params);
  if (isRecords || isImage) stamp = StampParam(params);
  std::optional<long long> offset, limit, number;
  if (endpoint == "events") {
    offset = NumberParam(params, "offset", kMaxIndex);
    limit = NumberParam(params, "limit", kMaxIndex);
  }
  if (endpoint == "picture") {
    number = NumberParam(params, "number", kMaxIndex);
    if (!number) throw BadParameter{"'number' is missing"};
  }

  // The lock covers the reads; the JSON is built after it is let go.
  std::unique_lock<std::mutex> lock(m_readLock);
  m_station.WaitForSite(path);
  SiteReader& reader = m_station.Reader();
  const SiteWatch& site = reader.Site();
  ApiAnswer answer;
  std::string incomplete;
  // Ends the reads: notes whether an answer came from a cache alone, and lets the lock go.
  auto done = [&] {
    if (site.CacheOnly())
      incomplete = site.Away() + ": this answer is what its cache holds and may be incomplete";
    lock.unlock();
  };
  // A read that found nothing while its site was away: the cache holds nothing of it.
  auto nothingCached = [&](bool empty, const std::string& what) {
    return empty && site.CacheOnly()
               ? std::optional(ErrorAnswer(503, what + ": " + site.Away() +
                                                    " and its cache holds nothing of it"))
               : std::nullopt;
  };

  if (isSites) {
    std::vector<std::string> sites;
    const std::string what = "sites of '" + path + "'";
    int result = reader.Sites(path, &sites);
    if (result != RESULT_DONE) return ReadError(result, what);
    if (auto refused = nothingCached(sites.empty(), what)) return *refused;
    done();
    answer = JsonAnswer(SitesJson(sites));
  } else if (endpoint == "dates") {
    std::vector<ReportDate> dates;
    int result = reader.Dates(path, &dates);
    if (result != RESULT_DONE) return ReadError(result, "dates of " + path);
    if (auto refused = nothingCached(dates.empty(), "dates of " + path)) return *refused;
    done();
    answer = JsonAnswer(DatesJson(dates));
  } else if (endpoint == "sessions") {
    std::vector<ReportStamp> stamps;
    const std::string what = "sessions of " + path + " " + FormatDate(*date);
    int result = reader.Sessions(path, *date, &stamps);
    if (result != RESULT_DONE) return ReadError(result, what);
    if (auto refused = nothingCached(stamps.empty(), what)) return *refused;
    if (stamps.empty())
      return ErrorAnswer(404, "no sessions recorded at " + path + " on " + FormatDate(*date));
    done();
    answer = JsonAnswer(SessionsJson(stamps));
  } else if (isRecords) {
    SessionRecords records;
    bool empty = true;
    const std::string what = endpoint + " of " + Where(path, stamp);
    int result = read::ReadSessionRecords(reader, path, stamp, endpoint == "events", &records, &empty);
    if (result != RESULT_DONE) return ReadError(result, what);
    if (auto refused = nothingCached(empty, what)) return *refused;
    done();
    if (endpoint == "filters") {
      answer = JsonAnswer(FiltersJson(records));
    } else if (endpoint == "sensors") {
      answer = JsonAnswer(SensorsJson(records));
    } else if (offset || limit) {
      answer = JsonAnswer(EventsJson(records, static_cast<size_t>(offset.value_or(0)),
                                     static_cast<size_t>(limit.value_or(kMaxIndex))));
      answer.total = static_cast<long long>(records.events.size());
    } else {
      answer = JsonAnswer(EventsJson(records));
    }
  } else {
    CZvImageJPEG image;
    const bool picture = endpoint == "picture";
    const std::string what =
        (picture ? "picture " + std::to_string(*number) : std::string("background")) + " of " +
        Where(path, stamp);
    int result = picture ? reader.Picture(path, stamp, *number, &image)
                         : reader.Background(path, stamp, &image);
    if (auto refused = nothingCached(result == RESULT_FAILED, what)) return *refused;
    if (result != RESULT_DONE) return ReadError(result, what);
    done();
    answer = PictureAnswer(image);
  }
  answer.incomplete = incomplete;
  return answer;
}

}  // namespace zv::tool::web
