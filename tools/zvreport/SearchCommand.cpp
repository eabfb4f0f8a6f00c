/*
 * Turns the command line's texts into search criteria, opens the station and prints the matches as
 * the search hands them over. Arguments are checked before the station is opened, so a malformed
 * one ends in kExitUsage without touching the archive. The search reads through the station's own
 * reader and is given WaitForSite as its way to wait for a site. A failed read ends in one error
 * line, while sites that answered from their cache alone still count as an answer, flagged on
 * stderr and in the exit code.
 */
#include "SearchCommand.h"

#include <cstdio>
#include <tuple>

#include "JsonOutput.h"
#include "ReadSteps.h"
#include "SiteArgs.h"
#include "SiteCheck.h"
#include "TextOutput.h"
#include "read/HistorySearch.h"

namespace zv::tool {
namespace {

// Empty texts are no criterion (an empty name is never one).
std::vector<std::string> Given(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values)
    if (!value.empty()) out.push_back(value);
  return out;
}

// The criteria of the command line; false, with the error printed, for a malformed one.
bool Criteria(const SearchOptions& o, read::SearchCriteria* c) {
  for (const std::string& site : o.sites) {
    c->sites.push_back(SitePath(site));
    // The comma drops the exit code of Usage, which is called for its error line; the caller turns
    // false into kExitUsage.
    if (c->sites.back().empty()) return Usage("--site must name a site, such as Local"), false;
  }
  // Pairs each option with its text and its destination, so both bounds share one parse and one
  // error rule; an empty text leaves that side open.
  for (auto [option, text, moment] : {std::tuple("--from", &o.from, &c->from),
                                      std::tuple("--to", &o.to, &c->to)}) {
    if (text->empty()) continue;
    *moment = ParseMoment(*text);
    if (!*moment) return Usage(MomentRule(option, *text)), false;
  }
  // Equal moments are refused too, so the same text for both options is an error.
  if (c->from && c->to && *c->from >= *c->to)
    return Usage("--from (" + o.from + ") must be before --to (" + o.to + ")"), false;
  // newestGiven tells an explicit 0, which is refused, from an option left out. The check also
  // keeps a negative number from wrapping to a huge size_t in the cast below.
  if (o.newestGiven && o.newest < 1) return Usage("--newest must be 1 or more"), false;
  c->newest = o.newestGiven ? static_cast<size_t>(o.newest) : 0;
  c->sensors = Given(o.sensors);
  c->filters = Given(o.filters);
  c->text = o.text;
  c->withPictures = o.withPictures;
  return true;
}

}  // namespace

int RunSearch(const ReadOptions& options, const SearchOptions& search) {
  read::SearchCriteria criteria;
  if (!Criteria(search, &criteria)) return kExitUsage;
  ReadStation station(Timeout(options));
  if (!OpenForCommand(station, options.archive)) return kExitError;
  read::HistorySearch history(station.Reader(),
                              [&station](const std::string& site) { station.WaitForSite(site); });
  // A match at a time as it is handed on: neither the matches nor their text are held.
  JsonArrayText array;
  std::string part;
  auto print = [&](const read::SearchHit& hit) {
    if (options.json) {
      part.clear();
      array.Add(SearchHitJson(hit), &part);
      fputs(part.c_str(), stdout);
      return;
    }
    printf("%s\n", SearchHitLine(hit).c_str());
  };
  const read::SearchOutcome outcome = history.Find(criteria, print);
  if (outcome.result != RESULT_DONE) {
    if (outcome.result == RESULT_NO_PROVIDER) {
      // A site the station does not have gets its own message; when MissingSite returns an empty
      // text, the general line below reports the failed read.
      const std::string missing = MissingSite(station, outcome.failedSite, outcome.failedSite);
      if (!missing.empty()) return Fail(missing);
    }
    return Fail("search: " + outcome.failedRead + ": " + DescribeResult(outcome.result));
  }
  if (options.json) {
    part.clear();
    array.Close(&part);
    fputs(part.c_str(), stdout);
  }
  for (const std::string& away : outcome.cacheOnly) FlagIncomplete(away);
  return outcome.cacheOnly.empty() ? 0 : kExitIncomplete;
}

}  // namespace zv::tool
