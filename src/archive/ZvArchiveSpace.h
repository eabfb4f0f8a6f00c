// CZvArchiveSpace: the retention by space of the local archive. With a maximum size of the
// archive root and/or a minimum of free space on its file system, Enforce deletes whole
// sessions, oldest first (date, then session time), until both bounds hold: the local archive's
// sessions (root/DATE_…/TIME_…) together with the remote caches' (root/<site>/<path…>/DATE_…/
// TIME_…, below every folder of the root that is not a date folder). The current session and
// kept sessions (a "keep" file inside) are never deleted; a date folder goes with its last
// session. With neither bound set nothing is measured or deleted.
//
// Sizes are what the tree takes on disk; free space is read again after every deletion (a dry
// run adds what it would free). Each date folder is measured once and remembered; the
// current local date grows by what the writer reports through AddWritten (an atomic add on the
// store path, nothing else) and is measured again when the current date changes. The newest
// date of each cache folder may still be filled by its remote provider and is measured at every
// run. A new object (a restarted station) measures everything again.
//
// Owned by value by CZvReportProvider (or a tool). Bounds and the written-bytes counter are
// atomic and may be set from any thread; Enforce and the measurements are guarded by m_mutex
// and run on the archive's history thread, or on a store thread after a full disk.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "format/ReportFormat.h"
#include "archive/ZvReportHistory.h"

class CZvArchiveSpace {
 public:
  // Bytes still available on the file system of a path; -1 when unknown.
  using FreeSpaceProbe = std::function<long long(const char* path)>;
  // A store thread waits at most this long for a run already in progress.
  static constexpr std::chrono::seconds kMostWait{10};
  // The writer asks for a run after every this many bytes written, or after a kRunFraction
  // of the tighter bound when that is less: a run comes before a bound is overshot by much.
  static constexpr long long kRunEveryBytes = 8LL << 20;
  static constexpr long long kRunFraction = 16;

  struct Deletion {
    std::string path;  // the session folder
    ReportStamp stamp{};
    long long bytes = 0;  // freed, with its date folder when that went too
    bool cache = false;
    int error = 0;  // the system's reason when the deletion failed
  };

  // The archive root; forgets every measurement. Before the first Enforce.
  void SetRoot(const char* root);
  // 0: no bound. Any thread.
  void SetMaxStoreBytes(long long bytes) { m_maxBytes.store(bytes < 0 ? 0 : bytes); }
  void SetMinFreeBytes(long long bytes) { m_minFree.store(bytes < 0 ? 0 : bytes); }
  long long GetMaxStoreBytes() const { return m_maxBytes.load(); }
  long long GetMinFreeBytes() const { return m_minFree.load(); }
  bool HasBound() const { return m_maxBytes.load() > 0 || m_minFree.load() > 0; }

  // Store path: counts bytes written into the current session. True when a run is due (a bound
  // is set and another RunEveryBytes were written since the last one was due).
  bool AddWritten(long long bytes);
  // min(kRunEveryBytes, the tighter bound / kRunFraction), at least 1.
  long long RunEveryBytes() const;

  // Deletes sessions until the bounds hold (see above); dryRun only lists them. current: the
  // local session in use (null: none). hook: deletes cache sessions (may be null). owner: the
  // object the log lines name. gone: sessions (path -> bytes) an earlier step of a dry run
  // would already have deleted. Waits at most kMostWait for a run in progress (then does
  // nothing). The sessions deleted (or that would be), in order; the ones whose deletion
  // failed go to *failed with their reason, when given.
  std::vector<Deletion> Enforce(const ReportStamp* current, bool dryRun,
                                CZvReportPruneHook* hook, const void* owner,
                                const std::map<std::string, long long>* gone = nullptr,
                                std::vector<Deletion>* failed = nullptr);
  // Forgets the measurement of a date folder (name relative to the root) that changed other
  // than by writing (age pruning deleted some of its sessions).
  void Forget(const std::string& dateName);
  // The measured size of the tree, as Enforce sees it (measures what is not known yet).
  long long MeasuredBytes(const ReportStamp* current);

  // A date folder below a root: the local archive's, or a cache's.
  struct DateFolder {
    std::string path;
    ReportDate date{};
    bool cache = false;
  };
  // Every date folder below root, local and cached, in the order found.
  static std::vector<DateFolder> ListDateFolders(const std::string& root);

  void SetFreeSpaceProbeForTest(FreeSpaceProbe probe);
  void SetRunEveryBytesForTest(long long bytes) { m_runEvery.store(bytes); }

 private:
  // Brings the remembered sizes up to date; the total. Caller holds m_mutex.
  long long Measure(const ReportStamp* current, std::vector<DateFolder>* dates);
  long long FreeBytes() const;

  std::mutex m_mutex;
  std::string m_root;                        // guarded by m_mutex
  std::map<std::string, long long> m_bytes;  // date folder path -> size; guarded by m_mutex
  std::string m_currentDate;                 // path of the current local date; m_mutex
  long long m_drained = 0;                   // m_written already added; m_mutex
  FreeSpaceProbe m_probe;                    // set before use

  std::atomic<long long> m_maxBytes{0};
  std::atomic<long long> m_minFree{0};
  std::atomic<long long> m_written{0};
  std::atomic<long long> m_runEvery{kRunEveryBytes};
  std::atomic<long long> m_sinceRun{0};  // written since a run was last due
};
