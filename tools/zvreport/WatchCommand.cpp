#include "WatchCommand.h"

#include <cstdio>

#include "JsonOutput.h"
#include "ReadSteps.h"
#include "SiteArgs.h"
#include "SiteCheck.h"
#include "StopSignals.h"
#include "TextOutput.h"
#include "read/EventWatch.h"

namespace zv::tool {

int RunWatch(const ReadOptions& options, const WatchOptions& given) {
  // --since takes a TIME after its DATE when one follows; a SITE there is a site.
  WatchOptions watch = given;
  if (watch.since.size() == 2 && !ParseMoment(watch.since[0] + " " + watch.since[1]) &&
      ParseMoment(watch.since[0])) {
    watch.sites.insert(watch.sites.begin(), watch.since[1]);
    watch.since.pop_back();
  }
  read::WatchOptions follow;
  for (const std::string& site : watch.sites) {
    follow.sites.push_back(SitePath(site));
    if (follow.sites.back().empty()) return Usage("SITE must name a site, such as Local");
  }
  if (!watch.since.empty()) {
    std::string moment = watch.since[0];
    for (size_t i = 1; i < watch.since.size(); ++i) moment += " " + watch.since[i];
    follow.since = ParseMoment(moment);
    if (!follow.since) return Usage(MomentRule("--since", moment));
  }
  follow.archive = options.archive;
  // Before any thread starts, so that none of them takes the stop signals.
  const sigset_t signals = BlockStopSignals();
  ReadStation station(Timeout(options));
  if (!OpenStation(station, options.archive)) return kExitError;
  const bool json = options.json;
  auto print = [json](const read::SearchHit& hit) {
    const std::string line = json ? JsonLine(SearchHitJson(hit)) : SearchHitLine(hit);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
  };
  auto notice = [](const std::string& site, bool reachable, const std::string& why) {
    const std::string shown = TerminalText(site);
    if (reachable)
      fprintf(stderr, "zvreport: %s is back\n", shown.c_str());
    else
      fprintf(stderr, "zvreport: %s is unreachable (%s)\n", shown.c_str(),
              TerminalText(why).c_str());
  };
  read::EventWatch events(station, std::move(follow), print, notice);
  std::string error;
  if (!events.Start(&error)) {
    if (error.rfind("no site ", 0) == 0) {
      const std::string site = error.substr(8);
      const std::string missing = MissingSite(station, site, site);
      if (!missing.empty()) return Fail(missing);
    }
    return Fail("watch: " + error);
  }
  WaitForStopSignal(signals, stderr);
  events.Stop();
  return 0;
}

}  // namespace zv::tool
