#include "RetentionCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "ReadCommands.h"
#include "SiteArgs.h"
#include "format/ReportFormat.h"
#include "archive/ZvArchiveSpace.h"
#include "archive/ZvReportHistory.h"
#include "library/ZvReportStorage.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/DiskSpace.h"
#include "platform/FileIO.h"
#include "remote/RemoteCachePruner.h"
#include "remote/ZvReportSiteList.h"

namespace zv::tool {

namespace {

// The archive-relative name of a path below it, for printing.
std::string Relative(const std::string& archive, const std::string& path) {
  if (path.compare(0, archive.size(), archive) == 0 && path.size() > archive.size() &&
      path[archive.size()] == '/')
    return path.substr(archive.size() + 1);
  return path;
}

struct Printer {
  const PruneOptions& options;
  long long freed = 0;
  std::map<std::string, long long> listed;  // what a dry run would have deleted so far
  void Session(const std::string& path, long long bytes) {
    printf("%s %s (%lld bytes)\n", options.dryRun ? "would delete" : "deleted",
           Relative(options.archive, path).c_str(), bytes);
    freed += bytes;
    if (options.dryRun) listed.emplace(path, bytes);
  }
};

// The sessions of a date folder that pruning by age deletes (all but the kept ones).
std::vector<std::string> UnkeptSessions(const std::string& dateFolder) {
  std::vector<std::string> sessions;
  std::vector<zv::platform::DirectoryEntry> entries;
  zv::platform::ListDirectory(dateFolder.c_str(), &entries);
  for (const auto& entry : entries) {
    ReportStamp stamp{};
    if (!entry.isDirectory || !zv::archive::ParseSessionFolderName(entry.name.c_str(), &stamp))
      continue;
    std::string session = dateFolder + "/" + entry.name;
    if (!CZvReportHistory::IsKept(session.c_str())) sessions.push_back(std::move(session));
  }
  return sessions;
}

// Age: the station's own rule, today's local date folder excluded (a running station records
// into it), the caches below every other folder of the archive with the same cut-off.
void PruneByAge(const PruneOptions& options, CZvRemoteCachePruner* caches, Printer* out) {
  const SYSTEMTIME now = zv::platform::LocalTime();
  const ReportDate today = zv::archive::StampFromTime(now).date;
  std::vector<std::string> local;
  for (const auto& folder : CZvArchiveSpace::ListDateFolders(options.archive)) {
    if (!folder.cache && folder.date == today) continue;
    if (!CZvReportHistory::IsOutdated(folder.date, now, options.maxDays)) continue;
    for (const std::string& session : UnkeptSessions(folder.path))
      out->Session(session, zv::platform::DiskUsage(session.c_str()));
    if (!folder.cache) local.push_back(folder.path.substr(folder.path.rfind('/') + 1));
  }
  if (options.dryRun) return;
  CZvReportHistory::Delete(options.archive.c_str(), local, nullptr);
  caches->Prune(now, options.maxDays);
}

// The newest local session: the one a station running on this archive may be recording into.
bool NewestLocalSession(const std::string& archive, ReportStamp* newest) {
  bool found = false;
  for (const auto& folder : CZvArchiveSpace::ListDateFolders(archive)) {
    if (folder.cache) continue;
    std::vector<zv::platform::DirectoryEntry> entries;
    zv::platform::ListDirectory(folder.path.c_str(), &entries);
    for (const auto& entry : entries) {
      ReportStamp stamp{};
      stamp.date = folder.date;
      if (!entry.isDirectory || !zv::archive::ParseSessionFolderName(entry.name.c_str(), &stamp))
        continue;
      if (!found || memcmp(&stamp, newest, sizeof stamp) > 0) *newest = stamp;
      found = true;
    }
  }
  return found;
}

}  // namespace

bool ParseSize(const std::string& text, long long* bytes) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  int shift = 0;
  if (*end != '\0') {
    const char* units = "KMGT";
    const char* unit = strchr(units, *end);
    if (unit == nullptr || end[1] != '\0') return false;
    shift = 10 * static_cast<int>(unit - units + 1);
  }
  if (value > (static_cast<unsigned long long>(LLONG_MAX) >> shift)) return false;
  *bytes = static_cast<long long>(value << shift);
  return true;
}

CLI::Validator SizeValidator() {
  return CLI::Validator(
      [](std::string& text) {
        long long bytes = 0;
        return ParseSize(text, &bytes)
                   ? std::string()
                   : "SIZE must be a number of bytes with an optional K, M, G or T: " + text;
      },
      "SIZE");
}

int RunPrune(const PruneOptions& options) {
  long long maxBytes = 0;
  long long minFree = 0;
  if ((!options.maxSize.empty() && !ParseSize(options.maxSize, &maxBytes)) ||
      (!options.minFree.empty() && !ParseSize(options.minFree, &minFree))) {
    fprintf(stderr, "zvreport: bad SIZE\n");
    return kExitUsage;
  }
  if (access(options.archive.c_str(), F_OK) != 0) {
    fprintf(stderr, "zvreport: no archive at %s\n", options.archive.c_str());
    return kExitError;
  }
  // Every other folder of the archive is a site's cache: its lists lose what goes.
  CZvRemoteCachePruner caches;
  for (const auto& folder : CZvArchiveSpace::ListDateFolders(options.archive)) {
    if (!folder.cache) continue;
    const std::string rest = Relative(options.archive, folder.path);
    caches.AddRoot((options.archive + "/" + rest.substr(0, rest.find('/'))).c_str());
  }
  Printer out{options, 0, {}};
  if (options.maxDays >= 0) PruneByAge(options, &caches, &out);

  CZvArchiveSpace space;
  space.SetRoot(options.archive.c_str());
  space.SetMaxStoreBytes(maxBytes);
  space.SetMinFreeBytes(minFree);
  ReportStamp newest{};
  const bool running = NewestLocalSession(options.archive, &newest);
  // A dry run leaves the sessions that age would delete in place; they are counted as gone.
  for (const auto& d : space.Enforce(running ? &newest : nullptr, options.dryRun, &caches,
                                     nullptr, &out.listed))
    out.Session(d.path, d.bytes);
  printf("%s %lld bytes\n", options.dryRun ? "would free" : "freed", out.freed);
  return 0;
}

int RunKeep(const std::string& archive, const std::string& site, const std::string& date,
            const std::string& time, bool mark) {
  CZvReportSiteList sites;
  sites.Read(CZvReportStorage::kSiteFile);
  if (SitePath(site) != sites.GetLocalName()) {
    fprintf(stderr, "zvreport: %s is not this station's own site (%s)\n", site.c_str(),
            sites.GetLocalName());
    return kExitUsage;
  }
  ReportStamp stamp{};
  auto day = ParseDate(date);
  if (!day || !ParseTime(time, &stamp)) {
    fprintf(stderr, "zvreport: DATE is YYYY-MM-DD, TIME is HH:MM:SS\n");
    return kExitUsage;
  }
  stamp.date = *day;
  char dateName[64];
  char timeName[64];
  zv::archive::MakeDateFolderName(dateName, sizeof dateName, stamp.date);
  zv::archive::MakeSessionFolderName(timeName, sizeof timeName, stamp);
  const std::string session = archive + "/" + dateName + "/" + timeName;
  if (access(session.c_str(), F_OK) != 0) {
    fprintf(stderr, "zvreport: no session %s %s at %s\n", date.c_str(), time.c_str(),
            site.c_str());
    return kExitError;
  }
  const std::string marker = session + "/" + CZvReportHistory::kKeepFile;
  if (mark) {
    // An empty file whose name is all that counts: it and its entry in the session are synced.
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    bool made = fd >= 0 && zv::platform::SyncFile(fd, marker.c_str());
    if (fd >= 0 && close(fd) != 0) made = false;
    if (!made || !zv::platform::SyncFolder(session.c_str())) {
      fprintf(stderr, "zvreport: cannot write %s: %s\n", marker.c_str(), strerror(errno));
      return kExitError;
    }
    printf("kept %s/%s\n", dateName, timeName);
  } else {
    if (unlink(marker.c_str()) != 0 && errno != ENOENT) {
      fprintf(stderr, "zvreport: cannot remove %s: %s\n", marker.c_str(), strerror(errno));
      return kExitError;
    }
    printf("no longer kept %s/%s\n", dateName, timeName);
  }
  return 0;
}

void AddRetentionCommands(CLI::App* app, int* exitCode) {
  struct KeepArgs {
    std::string archive = "archive", site, date, time;
    bool remove = false;
  };
  auto keepArgs = std::make_shared<KeepArgs>();
  auto* keep = app->add_subcommand(
      "keep", "Mark a session of the local archive as kept: no pruning deletes it");
  keep->add_option("SITE", keepArgs->site, "The station's own site")->required();
  keep->add_option("DATE", keepArgs->date, "YYYY-MM-DD")->required();
  keep->add_option("TIME", keepArgs->time, "HH:MM:SS, the session's start")->required();
  keep->add_option("--archive", keepArgs->archive, "The station's archive folder")
      ->capture_default_str();
  keep->add_flag("--remove", keepArgs->remove, "Remove the mark instead");
  keep->callback([keepArgs, exitCode] {
    *exitCode = RunKeep(keepArgs->archive, keepArgs->site, keepArgs->date, keepArgs->time,
                        !keepArgs->remove);
  });

  auto options = std::make_shared<PruneOptions>();
  auto* prune = app->add_subcommand(
      "prune", "Delete old history by age and by space, as a station does, and print it");
  prune->add_option("--archive", options->archive, "The station's archive folder")
      ->capture_default_str();
  prune->add_option("--max-days", options->maxDays, "Days of history to keep")
      ->check(CLI::NonNegativeNumber);
  prune->add_option("--max-size", options->maxSize, "The most the archive may hold (SIZE)")
      ->check(SizeValidator());
  prune->add_option("--min-free", options->minFree,
                    "The least free space to leave on the archive's disk (SIZE)")
      ->check(SizeValidator());
  prune->add_flag("--dry-run", options->dryRun, "Only print what would be deleted");
  prune->callback([options, exitCode] { *exitCode = RunPrune(*options); });
}

}  // namespace zv::tool
