/*
 * Works out how much disk the date folders take and deletes sessions until the size and free-space
 * bounds hold. The store path only adds to atomic counters in AddWritten. A run of Enforce takes
 * m_mutex, lists the date folders and has Measure drain those counters into the remembered sizes
 * in m_bytes, so few folders are walked again. It then goes through the dates oldest first,
 * merging the sessions of all folders of one day by time, and keeps the total, the free space and
 * m_bytes in step with each deletion. SetRoot comes first, since every path and remembered size
 * hangs on the root.
 */
#include "archive/ZvArchiveSpace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"
#include "platform/Directory.h"
#include "platform/DiskSpace.h"
#include "platform/Path.h"

using zv::archive::MakeDateFolderName;
using zv::archive::ParseDateFolderName;
using zv::archive::ParseSessionFolderName;

namespace {

// Site folders of a cache nest one level per relay; deeper trees are not walked.
constexpr int kMostDepth = 16;
// Also used by the helpers below, so their log lines carry the name of Enforce.
const char* const kFunction = "CZvArchiveSpace::Enforce";

// The one way paths are built here: m_bytes and `gone` are looked up by the exact string, so a
// doubled slash would miss the entry.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Orders dates as plain numbers, year in the highest bits: 28 February gives 2*256+28 = 540 and 1
// March 3*256+1 = 769 below the same year.
uint32_t Key(const ReportDate& d) {
  return static_cast<uint32_t>(d.year) << 16 | static_cast<uint32_t>(d.month) << 8 | d.day;
}

uint32_t TimeKey(const ReportStamp& s) {
  return static_cast<uint32_t>(s.hour) << 16 | static_cast<uint32_t>(s.minute) << 8 | s.second;
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The date folders of a cache folder and of the site folders below it.
void ListCacheDates(const std::string& folder, int depth, std::vector<std::string>* paths,
                    std::vector<ReportDate>* dates) {
  // `paths` and `dates` grow together, so one index serves both. A folder that can't be listed
  // adds nothing, and date folders are recorded without being entered.
  std::vector<zv::platform::DirectoryEntry> entries;
  if (!zv::platform::ListDirectory(folder.c_str(), &entries)) return;
  for (const auto& entry : entries) {
    if (!entry.isDirectory) continue;
    ReportDate date{};
    ReportStamp stamp{};
    if (ParseDateFolderName(entry.name.c_str(), &date)) {
      paths->push_back(Join(folder, entry.name));
      dates->push_back(date);
    } else if (depth < kMostDepth && !ParseSessionFolderName(entry.name.c_str(), &stamp)) {
      ListCacheDates(Join(folder, entry.name), depth + 1, paths, dates);
    }
  }
}

// 0 when the folder went, else the system's reason (logged).
int Remove(const std::string& path, const void* owner) {
  // A folder that is already missing counts as gone: remove_all reports no error for it.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (!error) return 0;
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, kFunction, "Can't delete <%s>: %s", path.c_str(),
                 error.message().c_str());
  return error.value() != 0 ? error.value() : EIO;
}

// Deletes a session through the hook when it is one of its caches, else by path: 0, or the
// system's reason.
int RemoveSession(const CZvArchiveSpace::DateFolder& date, const std::string& path,
                  const ReportStamp& stamp, CZvReportPruneHook* hook, const void* owner) {
  // Cleared so that a refusal by the hook isn't reported with an older errno. A positive answer
  // means deleted, a negative one failed (EBUSY when errno gives no reason), and 0 leaves the
  // deletion to Remove.
  errno = 0;
  const int done = date.cache && hook ? hook->DeleteCachedSession(date.path.c_str(), stamp) : 0;
  if (done > 0) return 0;
  if (done < 0) return errno != 0 ? errno : EBUSY;
  return Remove(path, owner);
}

}  // namespace

void CZvArchiveSpace::SetRoot(const char* root) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_root = root != nullptr ? root : "";
  m_bytes.clear();
  m_currentDate.clear();
  // Bytes counted before the new root was set must not be added to a date folder below it.
  m_drained = m_written.load();
}

void CZvArchiveSpace::SetFreeSpaceProbeForTest(FreeSpaceProbe probe) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_probe = std::move(probe);
}

long long CZvArchiveSpace::RunEveryBytes() const {
  long long every = m_runEvery.load(std::memory_order_relaxed);
  for (long long bound : {m_maxBytes.load(), m_minFree.load()})
    if (bound > 0) every = std::min(every, bound / kRunFraction);
  // A bound of 64 MiB gives a run every 4 MiB, less than the default 8 MiB. A bound below 16 bytes
  // divides to 0, hence the floor of 1.
  return std::max(every, 1LL);
}

bool CZvArchiveSpace::AddWritten(long long bytes) {
  // Counted even without a bound, because MeasuredBytes also relies on it to keep the current
  // date's size up to date.
  m_written.fetch_add(bytes, std::memory_order_relaxed);
  if (!HasBound()) return false;
  const long long since = m_sinceRun.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (since < RunEveryBytes()) return false;
  // Takes off only what this call saw, so bytes added by another thread in between still count
  // toward the next run.
  m_sinceRun.fetch_sub(since, std::memory_order_relaxed);
  return true;
}

void CZvArchiveSpace::Forget(const std::string& dateName) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_bytes.erase(Join(m_root, dateName));
}

// Caller holds m_mutex, which guards m_root.
long long CZvArchiveSpace::FreeBytes() const {
  return m_probe ? m_probe(m_root.c_str()) : zv::platform::AvailableBytes(m_root.c_str());
}

std::vector<CZvArchiveSpace::DateFolder> CZvArchiveSpace::ListDateFolders(
    const std::string& root) {
  std::vector<DateFolder> dates;
  std::vector<zv::platform::DirectoryEntry> entries;
  if (root.empty() || !zv::platform::ListDirectory(root.c_str(), &entries)) return dates;
  for (const auto& entry : entries) {
    if (!entry.isDirectory) continue;
    ReportDate date{};
    if (ParseDateFolderName(entry.name.c_str(), &date)) {
      dates.push_back(DateFolder{Join(root, entry.name), date, false});
      continue;
    }
    // Any other folder of the root holds a site's cache.
    std::vector<std::string> paths;
    std::vector<ReportDate> found;
    ListCacheDates(Join(root, entry.name), 0, &paths, &found);
    for (size_t i = 0; i < paths.size(); ++i)
      dates.push_back(DateFolder{std::move(paths[i]), found[i], true});
  }
  return dates;
}

long long CZvArchiveSpace::Measure(const ReportStamp* current, std::vector<DateFolder>* dates) {
  // Read once for both uses: bytes written after this line stay above m_drained and are added by
  // the next call.
  const long long written = m_written.load();
  const long long added = written - m_drained;
  m_drained = written;
  std::string currentDate;
  char name[zv::platform::kMaxPath];
  if (current != nullptr && MakeDateFolderName(name, sizeof name, current->date))
    currentDate = Join(m_root, name);
  if (currentDate != m_currentDate) {
    // The date written until now is final: measured once more, as is the new one.
    m_bytes.erase(m_currentDate);
    // `added` is dropped here on purpose: both dates are measured from disk below, where those
    // bytes already are.
    m_bytes.erase(currentDate);
    m_currentDate = currentDate;
  } else if (auto it = m_bytes.find(currentDate); it != m_bytes.end()) {
    it->second += added;
  }
  // The newest date of each cache folder may still be filled by its remote provider.
  std::map<std::string, size_t> newest;
  // Finds the highest date below each parent folder. With dates 12, 14 and 13 of one cache, 14
  // stays in `newest` and only its size is dropped and measured again.
  for (size_t i = 0; i < dates->size(); ++i) {
    const DateFolder& d = (*dates)[i];
    if (!d.cache) continue;
    auto [it, inserted] = newest.emplace(Parent(d.path), i);
    if (!inserted && Key((*dates)[it->second].date) < Key(d.date)) it->second = i;
  }
  for (const auto& [parent, index] : newest) m_bytes.erase((*dates)[index].path);

  std::map<std::string, long long> sizes;
  long long total = 0;
  for (const DateFolder& d : *dates) {
    auto known = m_bytes.find(d.path);
    long long bytes = known != m_bytes.end() ? known->second
                                             : zv::platform::DiskUsage(d.path.c_str());
    sizes.emplace(d.path, bytes);
    total += bytes;
  }
  m_bytes.swap(sizes);  // dates deleted meanwhile are forgotten
  return total;
}

// Waits for a run in progress without the time limit of Enforce, and drains the written bytes just
// as a run does.
long long CZvArchiveSpace::MeasuredBytes(const ReportStamp* current) {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<DateFolder> dates = ListDateFolders(m_root);
  return Measure(current, &dates);
}

std::vector<CZvArchiveSpace::Deletion> CZvArchiveSpace::Enforce(
    const ReportStamp* current, bool dryRun, CZvReportPruneHook* hook, const void* owner,
    const std::map<std::string, long long>* gone, std::vector<Deletion>* failed) {
  std::vector<Deletion> deleted;
  const long long maxBytes = m_maxBytes.load();
  const long long minFree = m_minFree.load();
  if (maxBytes <= 0 && minFree <= 0) return deleted;
  // A run already going (the history thread's) is waited for, at most kMostWait. Polled
  // rather than timed: this path is rare, and a plain mutex is what every checker models.
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  // Counts the sleeps asked for, 5 ms a round, so 10 s is 2000 tries.
  for (auto waited = std::chrono::milliseconds(0); !lock.owns_lock() && waited < kMostWait;
       waited += std::chrono::milliseconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock.try_lock();
  }
  // Giving up looks to the caller like a run that had nothing to delete.
  if (!lock.owns_lock()) return deleted;
  if (!dryRun) CZvMetrics::Add(CZvMetrics::Process().pruneRuns[CZvMetrics::kPruneSpace]);

  std::vector<DateFolder> dates = ListDateFolders(m_root);
  long long total = Measure(current, &dates);
  // -1 stands for no bound or unknown. Unknown free space counts as enough in fits(), so a failed
  // reading can't by itself cause deletions, and one in mid-run ends that bound's demand.
  long long free = minFree > 0 ? FreeBytes() : -1;
  for (const auto& [path, bytes] : gone != nullptr ? *gone : std::map<std::string, long long>{}) {
    // Measure still found these sessions on disk, so their bytes are taken off before the bounds
    // are first checked.
    total -= bytes;
    if (free >= 0) free += bytes;
  }
  auto fits = [&] {
    return (maxBytes <= 0 || total <= maxBytes) && (minFree <= 0 || free < 0 || free >= minFree);
  };
  if (fits()) return deleted;

  // Oldest date first; the local archive before the caches on the same date.
  std::stable_sort(dates.begin(), dates.end(), [](const DateFolder& a, const DateFolder& b) {
    if (Key(a.date) != Key(b.date)) return Key(a.date) < Key(b.date);
    return !a.cache && b.cache;
  });
  for (size_t first = 0; first < dates.size() && !fits();) {
    // [first, last) holds every folder of one day, local and cached, so that their sessions
    // compete by time alone.
    size_t last = first;
    while (last < dates.size() && Key(dates[last].date) == Key(dates[first].date)) ++last;
    struct Session {
      ReportStamp stamp;
      std::string name;
      size_t date;
    };
    std::vector<Session> sessions;
    // `remaining` also counts current, kept and undeletable sessions, so it reaches 0 only when
    // the whole folder may go.
    std::vector<int> remaining(last - first, 0);
    std::vector<long long> freed(last - first, 0);
    for (size_t i = first; i < last; ++i) {
      std::vector<zv::platform::DirectoryEntry> entries;
      zv::platform::ListDirectory(dates[i].path.c_str(), &entries);
      for (const auto& entry : entries) {
        ReportStamp stamp{};
        stamp.date = dates[i].date;
        if (!entry.isDirectory || !ParseSessionFolderName(entry.name.c_str(), &stamp)) continue;
        if (gone != nullptr && gone->count(Join(dates[i].path, entry.name)) > 0) {
          // Not listed again, but noted as freed so that the rest of the date folder doesn't
          // include it a second time.
          freed[i - first] += gone->at(Join(dates[i].path, entry.name));
          continue;
        }
        sessions.push_back(Session{stamp, entry.name, i});
        ++remaining[i - first];
      }
    }
    std::stable_sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) {
      return TimeKey(a.stamp) < TimeKey(b.stamp);
    });
    for (const Session& s : sessions) {
      if (fits()) break;
      const DateFolder& date = dates[s.date];
      const std::string path = Join(date.path, s.name);
      // Only the local session is in use; a cached one with the same stamp may be deleted.
      if (!date.cache && current != nullptr && s.stamp == *current) continue;
      if (CZvReportHistory::IsKept(path.c_str())) continue;
      // Measured first, as nothing is left to measure after the deletion.
      Deletion d{path, s.stamp, zv::platform::DiskUsage(path.c_str()), date.cache};
      if (!dryRun) {
        d.error = RemoveSession(date, path, s.stamp, hook, owner);
        if (d.error != 0) {
          // The totals and `remaining` stay as they are, so the date folder stays too and the next
          // session is tried.
          if (failed != nullptr) failed->push_back(std::move(d));
          continue;
        }
      }
      // Measure has entered every listed date, so this finds a size. The reference must not be
      // used after the erase below.
      long long& known = m_bytes[date.path];
      freed[s.date - first] += d.bytes;
      if (--remaining[s.date - first] == 0) {
        // The date folder goes with its last session, with what is left in it.
        const long long rest = dryRun ? known - freed[s.date - first]
                                      : zv::platform::DiskUsage(date.path.c_str());
        // Hides the parameter of the same name within this branch.
        bool gone = true;
        if (!dryRun) {
          int done = date.cache && hook ? hook->DeleteCachedDate(date.path.c_str(), date.date) : 0;
          // 0 means the hook didn't handle the folder, so it is deleted by path. After a failure
          // its rest isn't counted as freed.
          if (done == 0) done = Remove(date.path, owner) == 0 ? 1 : -1;
          gone = done > 0;
        }
        if (gone) d.bytes += std::max(rest, 0LL);
        if (gone && !dryRun) m_bytes.erase(date.path);
      } else if (!dryRun) {
        // The remembered size is partly a sum of reported writes and can be less than the
        // session's disk usage, so it is held at 0.
        known = std::max(known - d.bytes, 0LL);
      }
      total -= d.bytes;
      // The file system says what it gained; a dry run can only count.
      if (free >= 0) free = dryRun ? free + d.bytes : FreeBytes();
      if (!dryRun) {
        CZvMetrics::Add(CZvMetrics::Process().pruneFreedBytes[CZvMetrics::kPruneSpace],
                        static_cast<uint64_t>(d.bytes));
        CZvLogger::Log(LOG_ALWAYS, LOG_INFO, owner, kFunction,
                       "Deleted session <%s> for space: %lld bytes freed", path.c_str(),
                       d.bytes);
      }
      deleted.push_back(std::move(d));
    }
    first = last;
  }
  // Reached when every date was tried and what is left is in use, kept or couldn't be deleted.
  if (!fits()) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, owner, kFunction,
                   "Archive <%s> still over its bounds: %lld bytes, %lld bytes free",
                   m_root.c_str(), total, free);
  }
  return deleted;
}
