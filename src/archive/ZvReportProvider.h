// CZvReportProvider: the local archive. It writes what the host stores into the directory tree
// below the archive root (one folder per date, one per session, fixed-size record files and
// JPEG pictures), answers reads from that tree through the read API, and deletes old date
// folders on its history thread (at start-up if the host agrees, then at every local midnight),
// which also syncs the records written, in batches (SetSyncInterval).
// With a bound on its size or on the free space left, the history thread also
// deletes the oldest sessions: after the start-up run, every hour, whenever the writer has
// written another few megabytes, and at once, on the storing thread, when a store finds the
// disk full (that store is then tried once more).
//
// Owned by value by the storage root, which links its storage client to the write side and
// its readers (report dialog, remote client) to the read side.
//
// Threads and locks:
// - Writes (DoReset, DoWrite…) come from host threads and are serialised by the linked storage
//   client's lock, which guards the session members (paths, counters, stamp, write offset).
//   Opening a session and the OnSessionStart callback run under this object's storage-link
//   lock, which the history thread also holds around OnQueryPrune and the start-up deletion.
//   OnUpdate broadcasts run under the loader-provider client-list lock.
// - Reads (DoRead…) come from readers' threads and socket threads and hold the lock of the
//   loader-client part (the handle table) only to take their handle's stamp and state (its
//   session folder and kept record file); the files are read outside it, so that the reads
//   of different handles run at the same time. They do not exclude writes either: record
//   files are only read in whole records. The reading itself is m_reader's (ArchiveReader),
//   which opens files and folders below the root through a ConfinedRoot; Create sets its root
//   under the same lock.
// - The write side is m_writer (CArchiveWriter), the pruning and the history thread's body
//   m_history (CArchiveHistory); each states its own threads and locks. The history thread
//   reads the archive root, fixed once Create has run.
// No file the writer writes stays open between calls; a read handle keeps its record file open
// until it is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>

#include "format/ReportFormat.h"
#include "archive/ArchiveHistory.h"
#include "archive/ArchiveWriter.h"
#include "archive/ArchiveReader.h"
#include "archive/ZvArchiveSpace.h"
#include "archive/ZvReportHistory.h"
#include "clientprovider/ZvReportLoaderProvider.h"
#include "clientprovider/ZvReportStorageProvider.h"
#include "foundation/Thread.h"
#include "platform/Event.h"
#include "platform/Path.h"
#include "zvreport/PlatformTypes.h"

class CZvImageJPEG;

class CZvReportProvider : public CZvReportLoaderProvider,
                          public CZvReportStorageProvider,
                          public CThread {
 public:
  // The local time source (stamping sessions, pruning decisions).
  using LocalClock = CArchiveHistory::LocalClock;
  // The wall-clock time of the next daily pruning run after `now`.
  using NextRunRule = CArchiveHistory::NextRunRule;

  CZvReportProvider();
  ~CZvReportProvider() override;

  // Names the provider, sets the archive root and retention, stamps the first session and
  // starts the history thread. 1 on success, 0 on failure (logged).
  int Create(const char* name, const char* root, int retentionDays);
  // Opens the archive for reading only: names the provider and sets the archive root, nothing
  // more. No session is stamped (a store then fails), no folder is made, no history thread
  // runs, so nothing below the root changes. 1 on success, 0 on failure (logged).
  int OpenForReading(const char* name, const char* root);
  // Days of history to keep; takes effect at the next pruning run. Any thread.
  void SetMaxStoreTime(int days) { m_history.SetRetention(days); }
  int GetMaxStoreTime() const { return m_history.GetRetention(); }
  // Bounds of the retention by space, in bytes (0: none); a run follows at once. Any thread.
  void SetMaxStoreSize(long long bytes) { m_history.SetMaxStoreSize(bytes); }
  void SetMinFreeSpace(long long bytes) { m_history.SetMinFreeSpace(bytes); }
  CZvArchiveSpace& GetSpace() { return m_history.GetSpace(); }
  // Told after each pruning run that deleted sessions (see CArchiveHistory). Any thread.
  void SetPruneReport(CArchiveHistory::PruneReport report) {
    m_history.SetPruneReport(std::move(report));
  }
  // How long records written may wait for their sync (see CArchiveHistory). Any thread.
  void SetSyncInterval(int milliseconds) { m_history.SetSyncInterval(milliseconds); }
  int GetSyncInterval() const { return m_history.GetSyncInterval(); }

  // Loader-client part: shuts the archive down (stops the history thread, waiting for it),
  // then closes every read handle.
  void ReadCloseAll() override;
  // A handle's session folder below the root is worked out (and checked) once, when it is
  // opened, and kept in the record's context word until it is closed.
  void OnReadCreate(HandleInfo* record) override;
  void OnReadClose(HandleInfo* record) override;

  // Read side.
  int DoReadSite(int providerHandle, int64_t* position, char* names, int maxCount,
                 int* count) override;
  int DoReadSiteDate(int providerHandle, int64_t* position, ReportDate* dates, int maxCount,
                     int* count) override;
  int DoReadSiteDateTime(int providerHandle, int64_t* position, ReportStamp* stamps,
                         int maxCount, int* count) override;
  int DoReadSiteDateTimeBackground(int providerHandle, CZvImageJPEG* image) override;
  int DoReadSiteDateTimeFilterEvent(int providerHandle, int64_t* position, void* records,
                                    int maxCount, int* count) override;
  int DoReadSiteDateTimeFilterSource(int providerHandle, int64_t* position, void* records,
                                     int maxCount, int* count) override;
  int DoReadSiteDateTimeEvent(int providerHandle, int64_t* position, void* records,
                              int maxCount, int* count) override;
  int DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                              CZvImageJPEG* image) override;

  // Write side.
  int DoReset() override;
  int DoWriteFilterSource(const zv::archive::SensorRecord* record) override;
  int DoWriteFilterEvent(const zv::archive::FilterRecord* record) override;
  int DoWriteBackground(CZvImageJPEG& image) override;
  int DoWriteEvent(const zv::archive::EventRecord* record, LARGE_INTEGER* position) override;
  int DoWriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) override;

  // History thread body: the start-up run, then one run per local midnight until stopped.
  int ThreadProc() override;

  // The pruning runs, for the local time `now` (taken as it stands). AnythingToPrune: 1 when
  // at least one date folder other than the current session's is outdated. Prune: deletes
  // those folders; returns how many were deleted. StartupPrune: asks the host (under the
  // storage-link lock) and prunes as of today 00:00 when it agrees; 1 when it pruned.
  int AnythingToPrune(const SYSTEMTIME& now) { return m_history.AnythingToPrune(now); }
  int Prune(const SYSTEMTIME& now) { return m_history.Prune(now); }
  int StartupPrune() { return m_history.StartupPrune(); }
  // The retention by space: deletes the oldest sessions until the bounds hold (never the
  // current one); how many went.
  int PruneSpace() { return m_history.PruneSpace(); }
  // More history pruned by the same runs (AnythingToPrune and Prune include it); null for
  // none. The hook must outlive the history thread. Any thread.
  void SetPruneHook(CZvReportPruneHook* hook) { m_history.SetPruneHook(hook); }

  // Test hooks, set before Create: the local clock, the rule for the next daily run, and
  // whether Create starts the history thread at all.
  void SetClockForTest(LocalClock clock, NextRunRule nextRun = nullptr);
  void SetHistoryThreadForTest(bool start) { m_startHistoryThread = start; }
  // The clock that decides when a burst of failed stores ends (null: the monotonic clock).
  void SetFailureLogClockForTest(CZvLogLimiter::Clock clock) {
    m_writer.SetFailureLogClockForTest(clock);
  }

 private:
  using CThread::Create;

  // The host hears of a session whose folder was made (under the storage-link lock); readers
  // are notified.
  void OnSessionOpened();
  void Notify(int code);

  // Reads: the frame that takes a handle's state under the handle-table lock and reads
  // outside it, through m_reader, or routes the read on.
  using Handle = zv::archive::ArchiveReader::Handle;
  template <class Routed, class Local>
  int ReadFrame(int providerHandle, Routed routed, Local local);

  static constexpr size_t kPath = zv::platform::kMaxPath;

  char m_root[kPath];
  // The read side: the files below the root as reads open them.
  zv::archive::ArchiveReader m_reader;
  // Pruning and the history thread's body; the write side, which tells it what it wrote.
  CArchiveHistory m_history{this, m_root, CZvReportStorageProvider::LinkLock(),
                            [this] { return CallQueryPrune(0); }};
  CArchiveWriter m_writer{this, m_root, m_history, [this] { OnSessionOpened(); }};
  bool m_startHistoryThread = true;
};
