// CZvReportProvider: the local archive. It writes what the host stores into the directory tree
// below the archive root (one folder per date, one per session, fixed-size record files and
// JPEG pictures), answers reads from that tree through the read API, and deletes old date
// folders on its history thread (at start-up if the host agrees, then at every local midnight).
// With a bound on its size or on the free space left (m_space), the history thread also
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
// - The history thread reads the archive root (fixed once Create has run), the retention and
//   the current session's date (both atomic).
// - Failed stores are reported through m_failures, which carries its own locks.
// - m_space carries its own lock; the store path only adds to its atomic byte count and sets
//   m_spaceRun, an auto-reset event the history thread waits for.
// No file the writer writes stays open between calls (only the root and the current session's
// folder, as path descriptors); a read handle keeps its record file open until it is closed.
// Backgrounds and pictures are written to "<name>.tmp" beside their file and renamed over it,
// so a failed write never leaves a torn picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>

#include "format/ReportFormat.h"
#include "archive/ArchiveReader.h"
#include "archive/ZvArchiveSpace.h"
#include "archive/ZvReportHistory.h"
#include "archive/ZvStoreFailureLog.h"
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
  using LocalClock = std::function<SYSTEMTIME()>;
  // The wall-clock time of the next daily pruning run after `now`.
  using NextRunRule = std::function<time_t(time_t now)>;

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
  void SetMaxStoreTime(int days) { m_retention.store(days); }
  int GetMaxStoreTime() const { return m_retention.load(); }
  // Bounds of the retention by space, in bytes (0: none); a run follows at once. Any thread.
  void SetMaxStoreSize(long long bytes);
  void SetMinFreeSpace(long long bytes);
  CZvArchiveSpace& GetSpace() { return m_space; }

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
  int AnythingToPrune(const SYSTEMTIME& now);
  int Prune(const SYSTEMTIME& now);
  int StartupPrune();
  // The retention by space: deletes the oldest sessions until the bounds hold (never the
  // current one); how many went.
  int PruneSpace();
  // More history pruned by the same runs (AnythingToPrune and Prune include it); null for
  // none. The hook must outlive the history thread. Any thread.
  void SetPruneHook(CZvReportPruneHook* hook) { m_pruneHook.store(hook); }

  // Test hooks, set before Create: the local clock, the rule for the next daily run, and
  // whether Create starts the history thread at all.
  void SetClockForTest(LocalClock clock, NextRunRule nextRun = nullptr);
  void SetHistoryThreadForTest(bool start) { m_startHistoryThread = start; }
  // A fault put before every data write of a store: an errno value to fail it with, 0 none.
  void SetWriteFaultForTest(std::function<int()> fault) { m_writeFault = std::move(fault); }
  // The clock that decides when a burst of failed stores ends (null: the monotonic clock).
  void SetFailureLogClockForTest(CZvLogLimiter::Clock clock) {
    m_failures.SetClockForTest(clock);
  }

 private:
  using CThread::Create;

  SYSTEMTIME Now() const;
  // Run by every store: builds the paths of a newly stamped session, and while the session's
  // folder does not exist, makes it; once made, continues after any data already in it, calls
  // the host and notifies readers (once per session). 1 when the folder exists, else 0 with
  // errno saying why.
  int OpenSession();
  void ResumeExistingSession(const char* sessionFolder);
  void CloseSessionFolder();
  // Appends one record to a file of the session; failures are logged under `function`.
  int WriteRecordFile(CZvStoreFailureLog::Store store, const char* function, const char* path,
                      const uint8_t* data, size_t size);
  bool PicturePath(int number, char* path);
  // Runs a data write; when it fails because the disk is full and a space bound is set, prunes
  // for space at once and runs it once more. Counts `bytes` toward the space accounting when
  // it succeeds. False with errno set when it failed.
  template <class Write>
  bool WriteMakingRoom(long long bytes, Write write);
  template <class Write>
  bool WriteOnce(Write write);
  int AttachImage(int number, int64_t position);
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
  std::atomic<int> m_retention{0};
  std::atomic<CZvReportPruneHook*> m_pruneHook{nullptr};

  // Session members, guarded by the storage client's lock (one write at a time).
  char m_backgroundPath[kPath] = {};
  char m_sensorPath[kPath] = {};
  char m_filterPath[kPath] = {};
  char m_eventPath[kPath] = {};
  char m_pictureBase[kPath] = {};
  char m_pictureFolderPath[kPath] = {};
  char m_sessionFolderPath[kPath] = {};
  int m_imageCounter = 0;
  int m_currentPictureFolder = -1;
  ReportStamp m_sessionStamp = {};
  SYSTEMTIME m_sessionTime = {};
  int64_t m_eventOffset = 0;
  int m_sessionPending = 0;
  // The session's paths could be built (not too long); its folder was made and announced.
  bool m_folderBuilt = false;
  bool m_folderMade = false;
  // The current session's folder, kept as a path descriptor (O_PATH: no file stays open) so
  // that its record files are opened by name alone; -1 when it could not be opened.
  int m_sessionFolder = -1;
  // The current session's date, year << 16 | month << 8 | day, for the history thread.
  std::atomic<uint32_t> m_sessionDate{0};
  // The current session's stamp, packed as in PackStamp, for the history thread.
  std::atomic<uint64_t> m_currentStamp{0};
  // The retention by space and the signal that asks the history thread for a run.
  CZvArchiveSpace m_space;
  zv::platform::Event m_spaceRun{false};
  std::function<int()> m_writeFault;
  // Failed stores, reported once per burst and kind.
  CZvStoreFailureLog m_failures;

  LocalClock m_clock;
  NextRunRule m_nextRun;
  bool m_startHistoryThread = true;
};
