/*
 * Deletes old sessions by age and then by space, and sets or removes the marker that keeps a
 * session from being pruned. RunPrune gathers the cache roots, runs PruneByAge, and then lets
 * CZvArchiveSpace::Enforce apply the size limits. One Printer serves both passes: it prints and
 * adds up what goes, and its set of failures decides the exit code. In a dry run it also carries
 * the findings of the first pass to the second. AddRetentionCommands binds RunPrune and RunKeep to
 * the command line.
 */
#include "RetentionCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "ReadCommands.h"
#include "SiteArgs.h"
#include "TextOutput.h"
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

// The archive-relative name of a path below it.
std::string Relative(const std::string& archive, const std::string& path) {
  // The slash must follow the archive's name, or a neighbour with the same beginning would match:
  // below "data", "data/North" becomes "North", but "database/North" comes back whole, as does
  // "data" itself.
  if (path.compare(0, archive.size(), archive) == 0 && path.size() > archive.size() &&
      path[archive.size()] == '/')
    return path.substr(archive.size() + 1);
  return path;
}

// A session folder as the read commands name it, SITE DATE TIME: the station's own site for
// the archive's sessions, the site path of a cache for the others ("North/Local").
std::string SessionName(const std::string& archive, const std::string& localSite,
                        const std::string& path) {
  // The name is cut from the right: the last part is the time, the one before it the date, and
  // what is left the site. "North/Local/DATE/TIME" gives the site "North/Local"; "DATE/TIME" has
  // none and takes localSite.
  const std::string relative = Relative(archive, path);
  const size_t timeAt = relative.rfind('/');
  // Without a slash there is no date part. A slash at 0 is turned away too, since timeAt - 1 would
  // wrap and make the next search cover the whole string.
  if (timeAt == std::string::npos || timeAt == 0) return relative;
  const size_t dateAt = relative.rfind('/', timeAt - 1);
  const size_t dateStart = dateAt == std::string::npos ? 0 : dateAt + 1;
  const std::string dateName = relative.substr(dateStart, timeAt - dateStart);
  ReportStamp stamp{};
  // Both calls fill the same stamp. A folder whose name does not parse is shown by its relative
  // path, so a message can still point to it.
  if (!zv::archive::ParseDateFolderName(dateName.c_str(), &stamp.date) ||
      !zv::archive::ParseSessionFolderName(relative.c_str() + timeAt + 1, &stamp))
    return relative;
  const std::string site = dateAt == std::string::npos ? localSite : relative.substr(0, dateAt);
  return TerminalText(site) + " " + FormatDate(stamp.date) + " " + FormatTime(stamp);
}

// The account of one prune run, shared by both passes. It refers to the options without copying
// them, so they must outlive it.
struct Printer {
  const PruneOptions& options;
  std::string localSite;
  long long freed = 0;
  std::set<std::string> failed;             // the sessions that could not be deleted
  std::map<std::string, long long> listed;  // what a dry run would have deleted so far
  std::string Size(long long bytes) const {
    return options.bytes ? std::to_string(bytes) + " bytes" : HumanBytes(bytes);
  }
  void Session(const std::string& path, long long bytes) {
    printf("%s %s (%s)\n", options.dryRun ? "would delete" : "deleted",
           SessionName(options.archive, localSite, path).c_str(), Size(bytes).c_str());
    // Added up in a dry run as well, where the total is what would be freed.
    freed += bytes;
    // Needed in a dry run alone: after real deletions the space pass finds the disk as the age
    // pass left it.
    if (options.dryRun) listed.emplace(path, bytes);
  }
  // Each session once, though both the age and the space pass found it due.
  void Failed(const std::string& path, int error) {
    if (!failed.insert(path).second) return;
    fprintf(stderr, "zvreport: cannot delete %s (%s): %s\n",
            SessionName(options.archive, localSite, path).c_str(), path.c_str(),
            strerror(error));
  }
};

// The sessions of a date folder that pruning by age deletes (all but the kept ones).
std::vector<std::string> UnkeptSessions(const std::string& dateFolder) {
  std::vector<std::string> sessions;
  std::vector<zv::platform::DirectoryEntry> entries;
  zv::platform::ListDirectory(dateFolder.c_str(), &entries);
  for (const auto& entry : entries) {
    ReportStamp stamp{};
    // Files, and folders not named like a session, are passed over, so nothing else in a date
    // folder is counted as due.
    if (!entry.isDirectory || !zv::archive::ParseSessionFolderName(entry.name.c_str(), &stamp))
      continue;
    std::string session = dateFolder + "/" + entry.name;
    if (!CZvReportHistory::IsKept(session.c_str())) sessions.push_back(std::move(session));
  }
  return sessions;
}

// Why a session is still there when the deletion gave no reason: the system's answer for
// writing its folder's parent.
int ReasonLeft(const std::string& session) {
  // Removing a folder takes write permission on its parent, which is why the parent is tested. If
  // that is writable, the cause stays unknown and EIO stands for it.
  const std::string parent = session.substr(0, session.rfind('/'));
  return access(parent.c_str(), W_OK) != 0 ? errno : EIO;
}

// Age: the station's own rule, today's local date folder excluded (a running station records
// into it), the caches below every other folder of the archive with the same cut-off. A
// session still there after the run is named with the reason.
void PruneByAge(const PruneOptions& options, CZvRemoteCachePruner* caches, Printer* out) {
  // Read once, so that the list of due sessions and the pruning of the caches use the same moment
  // even if the run crosses midnight.
  const SYSTEMTIME now = zv::platform::LocalTime();
  const ReportDate today = zv::archive::StampFromTime(now).date;
  std::vector<std::string> local;
  std::vector<std::pair<std::string, long long>> due;  // session folder, bytes
  for (const auto& folder : CZvArchiveSpace::ListDateFolders(options.archive)) {
    // A cache's folder for today is not spared here and goes on to the age test like the others.
    if (!folder.cache && folder.date == today) continue;
    if (!CZvReportHistory::IsOutdated(folder.date, now, options.maxDays)) continue;
    for (std::string& session : UnkeptSessions(folder.path)) {
      // Measured now, because the size is printed after the deletion, when the folder can no
      // longer be measured, and because the next line moves the path out of session.
      const long long bytes = zv::platform::DiskUsage(session.c_str());
      due.emplace_back(std::move(session), bytes);
    }
    // Delete is given the bare names of date folders below the archive. Cache folders are left
    // out, as the pruner handles them.
    if (!folder.cache) local.push_back(folder.path.substr(folder.path.rfind('/') + 1));
  }
  if (!options.dryRun) {
    std::map<std::string, int> failed;  // local date folder name -> reason
    CZvReportHistory::Delete(options.archive.c_str(), local, nullptr, nullptr, &failed);
    // Works on the roots that RunPrune added beforehand, with the same limit in days.
    caches->Prune(now, options.maxDays);
    for (const auto& [session, bytes] : due) {
      // The disk decides what was deleted: a session that is gone needs no reason, whatever the
      // calls above reported.
      if (access(session.c_str(), F_OK) != 0) continue;
      const std::string date = session.substr(0, session.rfind('/'));
      // For a local session the relative path of its date folder is the bare name that failed uses
      // as key. A cache gives something like "North/Local/DATE", which is not found there, so
      // ReasonLeft supplies the reason.
      const auto reason = failed.find(Relative(options.archive, date));
      out->Failed(session, reason != failed.end() ? reason->second : ReasonLeft(session));
    }
  }
  // Goes through the same list again: a dry run reports every due session, a real run just those
  // no longer on disk, so none is reported both as deleted and as failed.
  for (const auto& [session, bytes] : due)
    if (options.dryRun || access(session.c_str(), F_OK) != 0) out->Session(session, bytes);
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
      // The date comes from the parent folder, since the name of a session folder is parsed for
      // the time.
      stamp.date = folder.date;
      if (!entry.isDirectory || !zv::archive::ParseSessionFolderName(entry.name.c_str(), &stamp))
        continue;
      // Comparing raw bytes gives the order in time only while the stamp's bytes run from most to
      // least significant, with no padding between them; a change to ReportStamp must preserve
      // that. newest is not read until found is set, so the caller need not fill it.
      if (!found || memcmp(&stamp, newest, sizeof stamp) > 0) *newest = stamp;
      found = true;
    }
  }
  return found;
}

}  // namespace

bool ParseSize(const std::string& text, long long* bytes) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so the
  // text has to begin with a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text.c_str(), &end, 10);
  // Catches a number too large for strtoull, which reports it through errno; that is why errno was
  // cleared first.
  if (errno != 0) return false;
  int shift = 0;
  // The end of the text is ruled out first, because strchr would also find the terminating zero of
  // units.
  if (*end != '\0') {
    const char* units = "KMGT";
    const char* unit = strchr(units, *end);
    // One capital letter may follow the digits and nothing after it: "10K" passes, "10k" and
    // "10KB" do not.
    if (unit == nullptr || end[1] != '\0') return false;
    // The position in units gives the power: K shifts by 10, M by 20, G by 30 and T by 40, so "2M"
    // is 2 << 20 = 2097152.
    shift = 10 * static_cast<int>(unit - units + 1);
  }
  // Tested before the shift, which would silently drop the high bits. For T the limit is LLONG_MAX
  // >> 40 = 8388607, so "8388608T" is refused.
  if (value > (static_cast<unsigned long long>(LLONG_MAX) >> shift)) return false;
  *bytes = static_cast<long long>(value << shift);
  return true;
}

// CLI11 takes an empty string as valid and any other as the error message. The text is left
// unchanged, so RunPrune parses it again for the number.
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
  // An option left empty is not parsed, and its limit stays 0.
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
  // A cache folder "North/Local/DATE" below the archive gives the root "North". Each date folder
  // adds its root, so the same one can be passed to AddRoot several times.
  for (const auto& folder : CZvArchiveSpace::ListDateFolders(options.archive)) {
    if (!folder.cache) continue;
    const std::string rest = Relative(options.archive, folder.path);
    caches.AddRoot((options.archive + "/" + rest.substr(0, rest.find('/'))).c_str());
  }
  CZvReportSiteList sites;
  sites.Read(CZvReportStorage::kSiteFile);
  Printer out{options, sites.GetLocalName(), 0, {}, {}};
  // A negative maxDays skips the age pass; 0 does not. Age goes first, so the space pass starts
  // from what is left.
  if (options.maxDays >= 0) PruneByAge(options, &caches, &out);

  CZvArchiveSpace space;
  space.SetRoot(options.archive.c_str());
  space.SetMaxStoreBytes(maxBytes);
  space.SetMinFreeBytes(minFree);
  ReportStamp newest{};
  // Looked up after the age pass and handed to Enforce as the session that may be in use; with no
  // local session at all, Enforce gets a null pointer.
  const bool running = NewestLocalSession(options.archive, &newest);
  // A dry run leaves the sessions that age would delete in place; they are counted as gone.
  std::vector<CZvArchiveSpace::Deletion> failed;
  for (const auto& d : space.Enforce(running ? &newest : nullptr, options.dryRun, &caches,
                                     nullptr, &out.listed, &failed))
    out.Session(d.path, d.bytes);
  // A session that already failed in the age pass is neither printed nor counted again.
  for (const auto& d : failed) out.Failed(d.path, d.error);
  printf("%s %s\n", options.dryRun ? "would free" : "freed", out.Size(out.freed).c_str());
  if (!out.failed.empty()) {
    fprintf(stderr, "zvreport: %zu session(s) due for deletion could not be deleted\n",
            out.failed.size());
    return kExitError;
  }
  return 0;
}

int RunKeep(const std::string& archive, const std::string& site, const std::string& date,
            const std::string& time, bool mark) {
  CZvReportSiteList sites;
  sites.Read(CZvReportStorage::kSiteFile);
  // Sessions in a remote site's cache cannot be marked: the site must come out as this station's
  // local name.
  if (SitePath(site) != sites.GetLocalName()) {
    fprintf(stderr, "zvreport: %s is not this station's own site (%s)\n", site.c_str(),
            sites.GetLocalName());
    return kExitUsage;
  }
  ReportStamp stamp{};
  const std::string rule = ParseSessionArgs(date, time, &stamp);
  if (!rule.empty()) {
    fprintf(stderr, "zvreport: %s\n", rule.c_str());
    return kExitUsage;
  }
  // The folder names are made from the parsed stamp and not from the typed text, so the path has
  // the form the archive uses.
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
  // Marking a session twice is harmless: the file is opened without truncation, and one that
  // exists is synced again.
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
    // A marker that is not there is already the wanted state, so ENOENT counts as success and
    // --remove can be repeated.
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
  // CLI11 fills these fields while parsing, after this function has returned, so they live on the
  // heap and the callback's copy of the pointer keeps them alive. exitCode is a plain pointer and
  // must stay valid until the callbacks have run.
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
  // The check refuses negative numbers, so a user cannot type the value that makes RunPrune skip
  // the age pass.
  prune->add_option("--max-days", options->maxDays, "Days of history to keep")
      ->check(CLI::NonNegativeNumber);
  prune->add_option("--max-size", options->maxSize, "The most the archive may hold (SIZE)")
      ->check(SizeValidator());
  prune->add_option("--min-free", options->minFree,
                    "The least free space to leave on the archive's disk (SIZE)")
      ->check(SizeValidator());
  prune->add_flag("--dry-run", options->dryRun, "Only print what would be deleted");
  prune->add_flag("--bytes", options->bytes, "Print sizes as exact numbers of bytes");
  prune->callback([options, exitCode] { *exitCode = RunPrune(*options); });
}

}  // namespace zv::tool
