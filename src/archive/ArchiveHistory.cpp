/*
 * Runs the upkeep of an archive folder from one waiting loop: deletion by age, deletion by space,
 * and batched syncs of what was stored. Storing threads leave their news in atomics (the session
 * now current, the flag for unsynced bytes) and raise an event; RunThread wakes on an event, the
 * daily timer or the nearer of two deadlines and does the work on its own thread. Deletion by age
 * and by space both end in Report, which tells the registered callback what went.
 * RemoveStaleTemporaries stands apart from the loop and belongs before the first store.
 */
#include "archive/ArchiveHistory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/DiskSpace.h"
#include "platform/FileIO.h"
#include "platform/Timer.h"

namespace {

// An hour between two runs of the retention by space.
constexpr int kSpaceRunMs = 3600 * 1000;

// One byte per field, so a whole date fits one atomic: year 11, month 3, day 14 gives 0x0B030E.
// UnpackDate takes it apart again.
uint32_t PackDate(const ReportDate& d) {
  return static_cast<uint32_t>(d.year) << 16 | static_cast<uint32_t>(d.month) << 8 | d.day;
}

uint64_t PackStamp(const ReportStamp& s) {
  // The date is widened before the shift, since 24 bits of date moved up by 24 would not fit in
  // 32. With the date 0x0B030E, 09:05:07 gives 0x0B030E090507.
  return static_cast<uint64_t>(PackDate(s.date)) << 24 | static_cast<uint64_t>(s.hour) << 16 |
         static_cast<uint64_t>(s.minute) << 8 | s.second;
}

ReportStamp UnpackStamp(uint64_t v) {
  ReportStamp s{};
  s.date.year = static_cast<uint8_t>(v >> 40);
  s.date.month = static_cast<uint8_t>(v >> 32);
  s.date.day = static_cast<uint8_t>(v >> 24);
  s.hour = static_cast<uint8_t>(v >> 16);
  s.minute = static_cast<uint8_t>(v >> 8);
  s.second = static_cast<uint8_t>(v);
  return s;
}

ReportDate UnpackDate(uint32_t v) {
  return ReportDate{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
}

// Date folders whose sessions are searched for temporary files at start-up, newest first.
constexpr size_t kStaleDates = 2;

bool IsTemporaryName(const std::string& name) {
  // The name must be longer than the suffix: "image004.jpg.tmp" matches, a file named just ".tmp"
  // does not.
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Removes the temporary files of folder `name` below the open folder `parent`, never through a
// link; in a session folder (session true), also those of its newest picture folder, the only
// one a killed writer was writing to. How many went.
int RemoveTemporariesIn(int parent, const char* name, bool session) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, so a link in place of a
  // session folder counts as nothing removed and its target stays untouched.
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  int removed = 0;
  std::vector<zv::platform::DirectoryEntry> entries;
  // The listing consumes its descriptor, while fd is still needed for unlinkat and for the picture
  // folder below.
  const int listing = dup(fd);  // taken over by the listing
  if (listing >= 0 && zv::platform::ListDirectoryAt(listing, &entries)) {
    const std::string* newestPictures = nullptr;
    int number = 0;
    for (const auto& entry : entries) {
      if (!entry.isDirectory && IsTemporaryName(entry.name) &&
          unlinkat(fd, entry.name.c_str(), 0) == 0)
        ++removed;
      if (session && entry.isDirectory &&
          zv::archive::ParseImageFolderName(entry.name.c_str(), &number))
        newestPictures = &entry.name;  // sorted by name: the last one is the newest
    }
    // Passing false stops the recursion after this one level. newestPictures points into entries,
    // which must stay unchanged until here.
    if (newestPictures != nullptr)
      removed += RemoveTemporariesIn(fd, newestPictures->c_str(), false);
  }
  close(fd);
  return removed;
}

}  // namespace

CArchiveHistory::CArchiveHistory(const void* owner, const char* root,
                                 std::recursive_mutex& storageLink, QueryPrune queryPrune)
    : m_owner(owner), m_root(root), m_storageLink(storageLink),
      m_queryPrune(std::move(queryPrune)) {}

void CArchiveHistory::SetClockForTest(LocalClock clock, NextRunRule nextRun) {
  m_clock = std::move(clock);
  m_nextRun = std::move(nextRun);
}

SYSTEMTIME CArchiveHistory::Now() const {
  return m_clock ? m_clock() : zv::platform::LocalTime();
}

void CArchiveHistory::SetCurrentSession(const ReportStamp& stamp) {
  // The two stores are not one atomic step, so a reader could see the new date beside the old
  // stamp. That does no harm as long as each run reads just one of them: pruning by age the date,
  // pruning by space the stamp.
  m_sessionDate.store(PackDate(stamp.date));
  m_currentStamp.store(PackStamp(stamp));
}

void CArchiveHistory::AddWritten(long long bytes) {
  if (m_space.AddWritten(bytes)) m_spaceRun.Set();
  // Only the store that turns the flag from false to true raises the event; later ones join the
  // batch already waiting. Three stores between two syncs thus wake the history thread once for
  // syncing.
  if (!m_unsynced.exchange(true, std::memory_order_acq_rel)) m_syncRun.Set();
}

void CArchiveHistory::SetSyncInterval(int milliseconds) {
  m_syncInterval.store(milliseconds < 0 ? -1 : milliseconds);
  m_syncRun.Set();  // a pending sync is planned again with the new interval
}

bool CArchiveHistory::SyncWritten() {
  // The flag is cleared before the sync, not after it: a record written while the sync runs sets
  // it again and gets a sync of its own. Clearing it afterwards could lose that record's request.
  if (!m_unsynced.exchange(false, std::memory_order_acq_rel)) return true;
  const int fd = open(m_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && zv::platform::SyncFilesystem(fd, m_root);
  // Kept at once, because close may overwrite errno before the log line uses it.
  const int error = errno;
  if (fd >= 0) close(fd);
  if (synced) {
    m_syncFailing = false;
    return true;
  }
  // Tried again one interval later; said once until a sync succeeds.
  m_unsynced.store(true);
  if (!m_syncFailing) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, "CZvReportProvider::SyncWritten",
                   "Can't sync the archive <%s>: %s", m_root, strerror(error));
  }
  m_syncFailing = true;
  return false;
}

int CArchiveHistory::RemoveStaleTemporaries() {
  std::vector<zv::platform::DirectoryEntry> entries;
  if (!zv::platform::ListDirectory(m_root, &entries)) return 0;
  std::vector<std::string> dates;
  ReportDate date{};
  // Walks the name-sorted list backwards to meet the newest dates first. Entries that are not date
  // folders do not use up the limit: with DATE_11_03_12 to DATE_11_03_14 present, the 14th and the
  // 13th are taken.
  for (auto it = entries.rbegin(); it != entries.rend() && dates.size() < kStaleDates; ++it) {
    if (it->isDirectory && zv::archive::ParseDateFolderName(it->name.c_str(), &date))
      dates.push_back(it->name);
  }
  // The root itself may be a symbolic link; only the folders below it are opened with O_NOFOLLOW.
  const int root = open(m_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 0;
  int removed = 0;
  for (const std::string& name : dates) {
    const int folder = openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<zv::platform::DirectoryEntry> sessions;
    if (folder < 0) continue;
    const int listing = dup(folder);
    ReportStamp stamp{};
    if (listing >= 0 && zv::platform::ListDirectoryAt(listing, &sessions)) {
      for (const auto& session : sessions)
        if (session.isDirectory &&
            zv::archive::ParseSessionFolderName(session.name.c_str(), &stamp))
          removed += RemoveTemporariesIn(folder, session.name.c_str(), true);
    }
    close(folder);
  }
  close(root);
  if (removed > 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_INFO, m_owner, "CZvReportProvider::Create",
                   "Removed %d unfinished temporary files", removed);
  }
  return removed;
}

int CArchiveHistory::AnythingToPrune(const SYSTEMTIME& now) {
  CZvReportPruneHook* hook = m_pruneHook.load();
  // The hook is asked first, and its yes saves the search of the archive. Nothing is deleted here.
  if (hook != nullptr && hook->AnythingToPrune(now, m_retention.load())) return 1;
  return CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                        UnpackDate(m_sessionDate.load()))
                 .empty()
             ? 0
             : 1;
}

namespace {

// The sessions and the bytes of the named date folders of root (those that are gone: none).
std::pair<int, long long> Tally(const char* root, const std::vector<std::string>& names) {
  std::pair<int, long long> tally{0, 0};
  for (const std::string& name : names) {
    const std::string folder = std::string(root) + "/" + name;
    std::vector<zv::platform::DirectoryEntry> sessions;
    if (!zv::platform::ListDirectory(folder.c_str(), &sessions)) continue;
    ReportStamp stamp{};
    for (const auto& session : sessions)
      tally.first += session.isDirectory &&
                     zv::archive::ParseSessionFolderName(session.name.c_str(), &stamp);
    // The bytes are those of the whole date folder, whereas the count above takes in only folders
    // with a session name.
    tally.second += zv::platform::DiskUsage(folder.c_str());
  }
  return tally;
}

}  // namespace

int CArchiveHistory::Prune(const SYSTEMTIME& now) {
  CZvMetrics::Add(CZvMetrics::Process().pruneRuns[CZvMetrics::kPruneAge]);
  auto outdated = CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                                 UnpackDate(m_sessionDate.load()));
  CZvReportPruneHook* hook = m_pruneHook.load();
  const int more = hook != nullptr ? hook->Prune(now, m_retention.load()) : 0;
  // What went is measured as a difference, because a date folder may be deleted only in part. If
  // the outdated dates held 5 sessions and the kept ones still hold 2, 3 are reported. What the
  // hook deleted is in the return value but not in the report.
  const auto before = Tally(m_root, outdated);
  std::vector<std::string> kept;
  const int deleted = CZvReportHistory::Delete(m_root, outdated, m_owner, &kept);
  for (const std::string& name : kept) m_space.Forget(name);  // measured again when needed
  const auto after = Tally(m_root, kept);
  Report(before.first - after.first, before.second - after.second);
  return deleted + more;
}

int CArchiveHistory::PruneSpace() {
  // Until a session has been set the stamp is 0 and unpacks to all zeros.
  const ReportStamp current = UnpackStamp(m_currentStamp.load());
  const auto deleted = m_space.Enforce(&current, false, m_pruneHook.load(), m_owner);
  long long bytes = 0;
  for (const auto& d : deleted) bytes += d.bytes;
  Report(static_cast<int>(deleted.size()), bytes);
  return static_cast<int>(deleted.size());
}

void CArchiveHistory::SetPruneReport(PruneReport report) {
  std::lock_guard<std::mutex> guard(m_reportMutex);
  m_report = std::move(report);
}

void CArchiveHistory::Report(int sessions, long long bytes) {
  if (sessions <= 0) return;
  // The callback runs with this lock held, so replacing it waits for a running report to finish.
  // The callback must not call SetPruneReport itself: the mutex is not recursive.
  std::lock_guard<std::mutex> guard(m_reportMutex);
  if (m_report) m_report(sessions, std::max(bytes, 0LL));
}

void CArchiveHistory::SetMaxStoreSize(long long bytes) {
  m_space.SetMaxStoreBytes(bytes);
  // Wakes the history thread so that a new bound is applied now and not at the next hourly run.
  m_spaceRun.Set();
}

void CArchiveHistory::SetMinFreeSpace(long long bytes) {
  m_space.SetMinFreeBytes(bytes);
  m_spaceRun.Set();
}

int CArchiveHistory::StartupPrune() {
  SYSTEMTIME today = Now();
  // The start-up decision is made as of the start of the day, whatever the time the program
  // starts.
  today.wHour = today.wMinute = today.wSecond = today.wMilliseconds = 0;
  // Checked before the lock is taken, so with nothing outdated the host is not asked and no store
  // is held up.
  if (!AnythingToPrune(today)) return 0;
  // A store that opens a new session waits while the host answers.
  std::lock_guard<std::recursive_mutex> guard(m_storageLink);
  if (!m_queryPrune()) return 0;
  Prune(today);
  // Tells that a run took place, not how many folders it deleted.
  return 1;
}

int CArchiveHistory::RunThread(zv::platform::Event* stop) {
  try {
    auto nextRun = [this](time_t now) {
      return m_nextRun ? m_nextRun(now) : zv::platform::NextLocalMidnight(now);
    };
    zv::platform::Timer timer;
    bool armed = timer.IsValid() && timer.ArmAt(nextRun(time(nullptr)));
    if (!armed) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, "CZvReportProvider::ThreadProc",
                     "Can't set timer");
    }
    StartupPrune();
    // Comes after the run by age, so the space bounds are applied to what that run has left.
    PruneSpace();
    using SteadyClock = std::chrono::steady_clock;
    auto nextSpaceRun = SteadyClock::now() + std::chrono::milliseconds(kSpaceRunMs);
    // A sync is planned once something was written: one interval after the last sync, so
    // that syncs come at most once an interval and no record waits longer than one.
    auto lastSync = SteadyClock::now();
    bool syncPlanned = false;
    auto syncDue = lastSync;
    // These values are positions in fds and must keep its order. The timer has to stay last, since
    // it is left out by passing a count of 3.
    enum { kStop, kSpace, kSync, kTimer };
    while (true) {
      // The timer is left out of the wait while it is not armed.
      const int fds[4] = {stop->Fd(), m_spaceRun.Fd(), m_syncRun.Fd(), timer.Fd()};
      const auto deadline = syncPlanned ? std::min(syncDue, nextSpaceRun) : nextSpaceRun;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - SteadyClock::now());
      int index = zv::platform::WaitForAnyReadable(
          fds, armed ? 4 : 3, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
      if (index == kStop) break;
      if (index == kTimer) {
        timer.Acknowledge();
        Prune(Now());
        armed = timer.ArmAt(nextRun(time(nullptr)));
      } else if (index == kSpace) {
        // Consumed before the run, so a request raised while it is pruning stays set and brings
        // another run.
        m_spaceRun.Consume();
        PruneSpace();
      } else if (index == kSync) {
        m_syncRun.Consume();
        const int interval = GetSyncInterval();
        // With an interval of 0 or below no sync is planned, but the flag stays set;
        // SetSyncInterval raises the event, so a later positive interval picks up what is waiting.
        syncPlanned = interval > 0 && m_unsynced.load();
        if (syncPlanned)
          syncDue = std::max(SteadyClock::now(), lastSync + std::chrono::milliseconds(interval));
      } else if (index == -1) {
        // The wait is cut to whole milliseconds and may end slightly early, so each deadline is
        // compared with the clock again. Both may be due in the same pass.
        const auto now = SteadyClock::now();
        if (syncPlanned && now >= syncDue) {
          syncPlanned = false;
          lastSync = now;
          // After a failure the unsynced flag is already set again, so later stores raise no
          // event; without this one the retry would never be planned.
          if (!SyncWritten()) m_syncRun.Set();  // planned again, an interval on
        }
        if (now >= nextSpaceRun) {
          nextSpaceRun = now + std::chrono::milliseconds(kSpaceRunMs);
          PruneSpace();
        }
      } else if (stop->Wait(1000)) {
        break;  // the wait itself failed: retry calmly instead of spinning
      }
    }
    // What waits for its sync is synced before the thread ends.
    if (GetSyncInterval() > 0) SyncWritten();
  } catch (...) {
    // An exception must not leave the body of a thread, as that would end the process. It does end
    // the loop, and the final sync is skipped.
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, "CZvReportProvider::ThreadProc",
                   "C++ eception");
  }
  return 0;
}
