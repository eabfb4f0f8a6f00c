#include "WebApi.h"

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "JsonOutput.h"
#include "ReadStation.h"
#include "read/SessionRead.h"
#include "SiteArgs.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::tool::web {
namespace {

// A parameter that fails its check: the answer to give instead.
struct Refusal {
  std::string message;
};

// The one value of a parameter; nullopt when absent. Given twice it is refused.
std::optional<std::string> Param(const ApiParams& params, const std::string& name) {
  auto [first, last] = params.equal_range(name);
  if (first == last) return std::nullopt;
  if (std::next(first) != last) throw Refusal{"'" + name + "' is given more than once"};
  return first->second;
}

std::string Required(const ApiParams& params, const std::string& name) {
  auto value = Param(params, name);
  if (!value || value->empty()) throw Refusal{"'" + name + "' is missing"};
  return *value;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : (c >> 4) == 0xE ? 2
                   : c >= 0xF0 && c < 0xF5 ? 3 : 4;
    if (n == 4 || i + n >= s.size() + (n == 0)) return false;
    uint32_t code = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if ((n == 2 && code < 0x800) || (n == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// A site path as the read API takes it: names joined by '/' or '\\', none empty, "." or
// "..", no control characters, valid UTF-8, at most 259 bytes. Empty only when allowed (the
// top of the tree).
std::string SiteParam(const ApiParams& params, const std::string& name, bool optional) {
  const std::string text = optional ? Param(params, name).value_or("") : Required(params, name);
  if (text.empty()) return text;
  if (text.size() > 259) throw Refusal{"'" + name + "' is too long"};
  if (!ValidUtf8(text)) throw Refusal{"'" + name + "' is not valid UTF-8"};
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) throw Refusal{"'" + name + "' holds a control character"};
  size_t start = 0;
  while (true) {
    const size_t end = text.find_first_of("/\\", start);
    const std::string_view part = std::string_view(text).substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      throw Refusal{"'" + name + "' must be site names joined by '/'"};
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return SitePath(text);
}

ReportDate DateParam(const ApiParams& params) {
  const std::string text = Required(params, "date");
  auto date = ParseDate(text);
  if (!date) throw Refusal{"'date' must be YYYY-MM-DD"};
  return *date;
}

ReportStamp StampParam(const ApiParams& params) {
  ReportStamp stamp{};
  stamp.date = DateParam(params);
  if (!ParseTime(Required(params, "time"), &stamp)) throw Refusal{"'time' must be HH:MM:SS"};
  return stamp;
}

// A count or index: decimal digits only, at most `limit`.
std::optional<long long> NumberParam(const ApiParams& params, const std::string& name,
                                     long long limit) {
  auto text = Param(params, name);
  if (!text) return std::nullopt;
  if (text->empty() || text->size() > 18 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    throw Refusal{"'" + name + "' must be a whole number from 0 to " + std::to_string(limit)};
  const long long value = std::stoll(*text);
  if (value > limit)
    throw Refusal{"'" + name + "' must be a whole number from 0 to " + std::to_string(limit)};
  return value;
}

ApiAnswer JsonAnswer(const nlohmann::json& value) {
  ApiAnswer answer;
  answer.body = DumpJson(value);
  return answer;
}

// The status of a failed read.
ApiAnswer ReadError(int result, const std::string& what) {
  const std::string message = what + ": " + DescribeResult(result);
  switch (result) {
    case RESULT_NO_PROVIDER:
    case RESULT_FAILED: return ErrorAnswer(404, message);
    case RESULT_MORE: return ErrorAnswer(504, message);
    case RESULT_BAD_PARAMETER: return ErrorAnswer(400, message);
    default: return ErrorAnswer(500, message);
  }
}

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
  } catch (const Refusal& refusal) {
    return ErrorAnswer(400, refusal.message);
  } catch (const std::exception& e) {
    return ErrorAnswer(500, e.what());
  }
}

ApiAnswer WebApi::Read(const std::string& endpoint, const ApiParams& params) {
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
    if (!number) throw Refusal{"'number' is missing"};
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
