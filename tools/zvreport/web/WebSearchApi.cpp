/*
 * Answers a search and a day's timeline from a borrowed station reader. Both endpoints first turn
 * the query into checked criteria, then build a HistorySearch over the reader, run it, and map a
 * failed outcome through ReadError. Search hits are written as JSON while the search hands them
 * over, collecting in a PageText that moves to a temporary file when it grows; the timeline is
 * counted first and turned into JSON whole. Sites answered from their cache are named in the
 * answer's incomplete text.
 */
#include "WebSearchApi.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "JsonOutput.h"
#include "OpenStation.h"
#include "SiteArgs.h"
#include "WebParams.h"
#include "read/DayTimeline.h"
#include "read/HistorySearch.h"
#include "platform/TempFile.h"

namespace zv::tool::web {
namespace {

// The upper bound of newest, offset and limit, and also the limit used when none is given.
constexpr long long kMaxCount = std::numeric_limits<int32_t>::max();

// The values of a repeatable name parameter (sensor, filter); empty ones are no criterion.
std::vector<std::string> Names(const ApiParams& params, const std::string& name) {
  std::vector<std::string> names;
  for (const std::string& value : Params(params, name)) {
    if (!ValidUtf8(value)) throw BadParameter{"'" + name + "' is not valid UTF-8"};
    // "sensor=" therefore restricts nothing, rather than asking for a sensor with an empty name.
    if (!value.empty()) names.push_back(value);
  }
  return names;
}

read::SearchCriteria SearchParams(const ApiParams& params) {
  read::SearchCriteria c;
  for (const std::string& site : Params(params, "site")) {
    std::string path = SiteText("site", site);
    if (!path.empty()) c.sites.push_back(std::move(path));
  }
  c.from = MomentParam(params, "from");
  c.to = MomentParam(params, "to");
  // Equal moments are refused too; either bound may be given alone.
  if (c.from && c.to && *c.from >= *c.to) throw BadParameter{"'from' must be before 'to'"};
  c.sensors = Names(params, "sensor");
  c.filters = Names(params, "filter");
  c.text = Param(params, "text").value_or("");
  if (!ValidUtf8(c.text)) throw BadParameter{"'text' is not valid UTF-8"};
  const std::string pictures = Param(params, "with-pictures").value_or("");
  if (pictures != "" && pictures != "0" && pictures != "1" && pictures != "false" &&
      pictures != "true")
    throw BadParameter{"'with-pictures' must be 1 or 0"};
  c.withPictures = pictures == "1" || pictures == "true";
  if (const auto newest = NumberParam(params, "newest", kMaxCount)) {
    // NumberParam accepts 0, which is refused here; leaving the parameter out keeps the default of
    // the criteria.
    if (*newest < 1) throw BadParameter{"'newest' must be a whole number from 1 to " +
                                        std::to_string(kMaxCount)};
    c.newest = static_cast<size_t>(*newest);
  }
  return c;
}

// The search keeps a callback that refers to station, so it must not outlive the reader; both
// callers hold it as a local.
read::HistorySearch Search(read::StationReader& station) {
  return read::HistorySearch(station.Reader(),
                             [&station](const std::string& site) { station.WaitForSite(site); });
}

// The X-Zvreport-Incomplete header of an answer, or empty.
std::string Incomplete(const std::vector<std::string>& cacheOnly) {
  std::string text;
  // One clause per site, joined by "; ": for sites A and B the text is "A: this answer ...; B:
  // this answer ...".
  for (const std::string& away : cacheOnly)
    text += (text.empty() ? "" : "; ") + away +
            ": this answer is what its cache holds and may be incomplete";
  return text;
}

// The text of a page of matches as it is made: held up to kHeld bytes, then put aside in a
// temporary file, which the answer is sent from.
class PageText {
 public:
  static constexpr size_t kHeld = 256 * 1024;

  void Add(const read::SearchHit& hit) {
    m_array.Add(SearchHitJson(hit), &m_text);
    // Checked after each hit, so the text in memory exceeds kHeld by less than one hit. A page of
    // 600 KiB of small hits is put aside twice, near 256 and 512 KiB, and Close writes the
    // remaining 88 KiB or so.
    if (m_text.size() >= kHeld) PutAside();
  }
  // The answer's body: the whole text, or the file. False when the file failed.
  bool Close(ApiAnswer* answer) {
    // Closing the array adds to m_text, so it has to come before the choice between body and file.
    // Once a file exists, the tail must follow it there, or the JSON would end unfinished.
    m_array.Close(&m_text);
    if (!m_file && !m_failed) {
      answer->body = std::move(m_text);
      return true;
    }
    PutAside();
    if (m_failed) return false;
    answer->file = std::make_shared<platform::TempFile>(std::move(*m_file));
    return true;
  }

 private:
  // The file is created on the first call, so a short page never touches the disk. A failure is
  // final: later calls skip both creating and appending, and Close reports it.
  void PutAside() {
    if (!m_file && !m_failed) m_failed = !(m_file = platform::TempFile::Create());
    if (!m_failed) m_failed = !m_file->Append(m_text);
    // Cleared after a failure as well, so that memory stays bounded while the search runs on to
    // its end.
    m_text.clear();
  }

  JsonArrayText m_array;
  std::string m_text;
  std::optional<platform::TempFile> m_file;
  bool m_failed = false;
};

}  // namespace

ApiAnswer SearchAnswer(read::StationReader& station, const ApiParams& params) {
  read::SearchCriteria criteria = SearchParams(params);
  // offset=100&limit=50 becomes skip 100 and count 50; without an offset the page starts at the
  // first match.
  criteria.skip = static_cast<size_t>(NumberParam(params, "offset", kMaxCount).value_or(0));
  criteria.count =
      static_cast<size_t>(NumberParam(params, "limit", kMaxCount).value_or(kMaxCount));
  read::HistorySearch search = Search(station);
  PageText page;
  // Hits reach the page during Find, before the outcome is known. If the read then fails, the text
  // or file gathered so far is dropped with page, and only the error is answered.
  const read::SearchOutcome outcome =
      search.Find(criteria, [&page](const read::SearchHit& hit) { page.Add(hit); });
  if (outcome.result != RESULT_DONE)
    return ReadError(outcome.result, "search: " + outcome.failedRead);
  ApiAnswer answer;
  if (!page.Close(&answer)) return ReadError(RESULT_FAILED, "search: temporary file");
  answer.total = static_cast<long long>(outcome.matches);
  answer.incomplete = Incomplete(outcome.cacheOnly);
  return answer;
}

ApiAnswer TimelineAnswer(read::StationReader& station, const ApiParams& params) {
  // Unlike in a search, where an empty site is no criterion, one site must be named here.
  const std::string site = SiteParam(params, "site", false);
  const ReportDate date = DateParam(params);
  const std::vector<std::string> sensors = Names(params, "sensor");
  const std::vector<std::string> filters = Names(params, "filter");
  read::HistorySearch search = Search(station);
  // A failed count is reported through the timeline's own status, which also carries the sites
  // read from cache alone.
  const read::DayTimeline timeline = read::CountDay(search, site, date, sensors, filters);
  if (timeline.status.result != RESULT_DONE)
    return ReadError(timeline.status.result, "timeline: " + timeline.status.failedRead);
  ApiAnswer answer = JsonAnswer(TimelineJson(site, date, timeline));
  answer.incomplete = Incomplete(timeline.status.cacheOnly);
  return answer;
}

}  // namespace zv::tool::web
