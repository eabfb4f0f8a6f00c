/*
 * Builds the answers to a health probe and a metrics scrape from facts asked of the station afresh
 * on each call. Health gathers faults in one JSON array and derives both the status word and the
 * HTTP code from whether it is empty, so the two cannot disagree. Its helpers walk the archive's
 * date and session folders backwards to find the latest event file. Metrics relies on the usage
 * measurers that the constructor set up, the second of which may be absent.
 */
#include "WebHealth.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "JsonOutput.h"
#include "TextOutput.h"
#include "foundation/ZvMetricsText.h"
#include "format/ReportFormat.h"
#include "library/ZvReportRemoteProviderEx.h"
#include "platform/Directory.h"
#include "platform/DiskSpace.h"
#include "platform/TempFile.h"

namespace zv::tool::web {
namespace {

// The subfolders of folder that parse, newest (last by name) first.
template <class PARSE>
std::vector<std::string> NewestFirst(const std::string& folder, PARSE parse) {
  std::vector<std::string> names;
  std::vector<platform::DirectoryEntry> entries;
  // A folder that cannot be listed counts as one without subfolders, so a missing archive ends as
  // "no event yet" and not as an error here.
  if (!platform::ListDirectory(folder.c_str(), &entries)) return names;
  // The reverse walk gives the newest first only as long as the listing is sorted by name and the
  // folder names sort by time.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->isDirectory && parse(it->name.c_str())) names.push_back(it->name);
  return names;
}

// When the newest event of the local archive was written (ns since the epoch): the
// modification time of the event file of the newest session that has one.
std::optional<int64_t> LastEventWrite(const std::string& archive) {
  const auto isDate = [](const char* n) {
    ReportDate d{};
    return archive::ParseDateFolderName(n, &d);
  };
  const auto isSession = [](const char* n) {
    ReportStamp s{};
    return archive::ParseSessionFolderName(n, &s);
  };
  // The first event file found ends the search. A session without one gives way to the session
  // before it, and a date with none to the date before, so usually only the newest folders are
  // listed.
  for (const std::string& date : NewestFirst(archive, isDate)) {
    const std::string dateFolder = archive + "/" + date;
    for (const std::string& session : NewestFirst(dateFolder, isSession)) {
      const std::string file = dateFolder + "/" + session + "/" + archive::kEventFile;
      const int64_t modified = platform::ModifiedTimeNs(file.c_str());
      if (modified >= 0) return modified;
    }
  }
  return std::nullopt;
}

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Widened before multiplying: about 1.7e9 seconds become 1.7e18 ns, which fits in 64 bits but
  // would overflow a 32-bit time_t.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string SiteName(CZvReportRemoteProviderEx* site) {
  // Zeroed, so the name is an empty string should GetName write nothing.
  char name[kSiteSlotSize] = {};
  site->GetName(name, sizeof name);
  return JsonText(name);
}

}  // namespace

WebHealth::WebHealth(read::StationSites& station)
    : m_station(station), m_archiveUsage(station.GetFacts().archive) {
  const std::string caches = station.GetFacts().cacheFolder;
  // Stays null when no cache folder is named; Metrics tests for that and adds 0.
  if (!caches.empty()) m_cacheUsage = std::make_unique<CZvArchiveUsage>(caches);
}

ApiAnswer WebHealth::Health() {
  const read::StationSites::Facts facts = m_station.GetFacts();
  nlohmann::json problems = nlohmann::json::array();
  // A file made and gone at once, without a name: the archive takes new files (a read-only
  // folder or file system, a full inode table and a missing folder do not).
  const bool writable = platform::TempFile::Create(facts.archive).has_value();
  if (!writable) {
    problems.push_back("archive '" + JsonText(facts.archive) + "' is not writable: " +
                       strerror(errno));
  }
  const long long free = platform::AvailableBytes(facts.archive.c_str());
  // With a minFreeBytes of 0 the floor is 64 << 20 = 67108864 bytes. Exactly that much free still
  // passes, as the test below is strict.
  const long long floor = facts.minFreeBytes > 0 ? facts.minFreeBytes : kDefaultFreeFloor;
  // Tested before the floor: a failed reading is negative and would otherwise be reported as too
  // little space.
  if (free < 0) {
    problems.push_back("the free space of '" + JsonText(facts.archive) + "' cannot be read");
  } else if (free < floor) {
    problems.push_back("free space " + std::to_string(free) + " bytes is under the floor of " +
                       std::to_string(floor) + " bytes");
  }
  nlohmann::json sites = nlohmann::json::array();
  for (CZvReportRemoteProviderEx* site : facts.remoteSites)
    sites.push_back({{"name", SiteName(site)}, {"reached", site->IsSiteConnected()}});
  nlohmann::json body = {{"status", problems.empty() ? "ok" : "failing"},
                         {"archive", JsonText(facts.archive)},
                         {"archive_writable", writable},
                         {"free_bytes", free},
                         {"free_floor_bytes", floor},
                         {"remote_sites", sites},
                         {"problems", problems}};
  // A file time ahead of the clock, as after the clock was set back, gives age 0 and not a
  // negative one; 90.7 seconds become 90. An archive without any event file gives null, which adds
  // no problem.
  if (std::optional<int64_t> written = LastEventWrite(facts.archive))
    body["last_event_age_seconds"] = std::max<int64_t>(0, (NowNs() - *written) / 1000000000);
  else
    body["last_event_age_seconds"] = nullptr;
  ApiAnswer answer;
  answer.status = problems.empty() ? 200 : 503;
  answer.body = DumpJson(body);
  return answer;
}

ApiAnswer WebHealth::Metrics() {
  const read::StationSites::Facts facts = m_station.GetFacts();
  const CZvArchiveUsage::Usage usage = m_archiveUsage.Measure();
  metrics::Gauges gauges;
  gauges.archiveBytes = usage.archiveBytes;
  // The archive's own measurement may already include cache bytes; a cache folder of its own adds
  // to them.
  gauges.cacheBytes = usage.cacheBytes + (m_cacheUsage ? m_cacheUsage->Measure().cacheBytes : 0);
  gauges.freeBytes = platform::AvailableBytes(facts.archive.c_str());
  gauges.remoteSites = static_cast<int>(facts.remoteSites.size());
  ApiAnswer answer;
  answer.contentType = metrics::kTextContentType;
  answer.body = metrics::FormatText(CZvMetrics::Process(), gauges);
  return answer;
}

}  // namespace zv::tool::web
