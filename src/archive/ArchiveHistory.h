// CArchiveHistory: the pruning of the local archive, and the body of its history thread. It
// deletes old date folders (at start-up if the host agrees, then at every local midnight) and,
// with a bound on the archive's size or on the free space left (m_space), the oldest sessions:
// after the start-up run, every hour, whenever the writer has written another few megabytes,
// and at once, on the storing thread, when a store finds the disk full. It also makes the
// records written durable in batches: after a store, at most one sync interval later, the
// whole file system of the archive is synced (syncfs), so that a power cut loses at most the
// last interval of events; nothing is synced while nothing was written. When the archive is
// created, before the first store, it removes the temporary files ("*.tmp") a killed writer
// left beside pictures and backgrounds in the newest date folders.
//
// Owned by value by CZvReportProvider, whose history thread runs RunThread; the archive writer
// tells it the current session and what it wrote.
//
// Threads and locks: RunThread runs on the history thread. The start-up run asks the host
// under the storage-link lock given at construction (a store opening a session waits). The
// retention, the prune hook and the current session are atomics, set from any thread. m_space
// carries its own lock; AddWritten only adds to its atomic count and sets m_spaceRun, an
// auto-reset event the history thread waits for. The clock and the next-run rule are set
// before the thread starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

#include "archive/ZvArchiveSpace.h"
#include "archive/ZvReportHistory.h"
#include "format/ReportFormat.h"
#include "platform/Event.h"
#include "zvreport/PlatformTypes.h"

class CArchiveHistory {
 public:
  // The local time source (stamping sessions, pruning decisions).
  using LocalClock = std::function<SYSTEMTIME()>;
  // The wall-clock time of the next daily pruning run after `now`.
  using NextRunRule = std::function<time_t(time_t now)>;
  // Asks the host whether the start-up run may prune (called under the storage-link lock).
  using QueryPrune = std::function<int()>;

  // owner: the object the log lines name. root: the archive root, a buffer of the owner that
  // stays fixed while the thread runs.
  CArchiveHistory(const void* owner, const char* root, std::recursive_mutex& storageLink,
                  QueryPrune queryPrune);

  // The body of the history thread: the start-up run, then one run per local midnight and the
  // runs of the retention by space, until `stop` is set.
  int RunThread(zv::platform::Event* stop);

  // See CZvReportProvider.
  int AnythingToPrune(const SYSTEMTIME& now);
  int Prune(const SYSTEMTIME& now);
  int StartupPrune();
  int PruneSpace();

  void SetRetention(int days) { m_retention.store(days); }
  int GetRetention() const { return m_retention.load(); }
  void SetPruneHook(CZvReportPruneHook* hook) { m_pruneHook.store(hook); }
  // Told after each run that deleted sessions: how many, and the bytes freed (by space the
  // archive's and its caches'; by age the archive's own). Called on the thread of the run;
  // set from any thread.
  using PruneReport = std::function<void(int sessions, long long bytes)>;
  void SetPruneReport(PruneReport report);
  void SetMaxStoreSize(long long bytes);
  void SetMinFreeSpace(long long bytes);
  CZvArchiveSpace& GetSpace() { return m_space; }

  // The writer's side: the session now stamped, and bytes it stored (asks for a run of the
  // retention by space when due, and for a sync).
  void SetCurrentSession(const ReportStamp& stamp);
  void AddWritten(long long bytes);

  // How long records written may wait for their sync, in milliseconds: > 0 the history thread
  // syncs at most this often, 0 the writer syncs every record before its store returns, < 0
  // nothing is synced (pictures and new folders neither). Any thread.
  static constexpr int kDefaultSyncIntervalMs = 2000;
  void SetSyncInterval(int milliseconds);
  int GetSyncInterval() const { return m_syncInterval.load(std::memory_order_relaxed); }
  // Syncs the archive's file system now when anything was written since the last sync; true
  // when it was synced (or nothing was waiting). History thread (and tests).
  bool SyncWritten();
  // Removes the temporary files left in the sessions of the newest date folders (the current
  // one and the one before it); how many went. Run by Create before the first store, so that
  // no file a store of this run is writing (a resumed session reuses the names) is taken.
  int RemoveStaleTemporaries();

  SYSTEMTIME Now() const;
  void SetClockForTest(LocalClock clock, NextRunRule nextRun);

 private:
  const void* m_owner;
  const char* m_root;
  std::recursive_mutex& m_storageLink;
  QueryPrune m_queryPrune;
  std::atomic<int> m_retention{0};
  std::atomic<CZvReportPruneHook*> m_pruneHook{nullptr};
  // The current session's date, year << 16 | month << 8 | day.
  std::atomic<uint32_t> m_sessionDate{0};
  // The current session's stamp, the date as above << 24 | hour << 16 | minute << 8 | second.
  std::atomic<uint64_t> m_currentStamp{0};
  // The retention by space and the signal that asks the history thread for a run.
  CZvArchiveSpace m_space;
  zv::platform::Event m_spaceRun{false};
  // Written since the last sync; the signal that asks for a sync; the interval.
  std::atomic<bool> m_unsynced{false};
  zv::platform::Event m_syncRun{false};
  std::atomic<int> m_syncInterval{kDefaultSyncIntervalMs};
  bool m_syncFailing = false;  // history thread: the last sync failed (logged once)
  LocalClock m_clock;
  NextRunRule m_nextRun;
  std::mutex m_reportMutex;
  PruneReport m_report;  // guarded by m_reportMutex

  void Report(int sessions, long long bytes);
};
