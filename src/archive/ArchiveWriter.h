// CArchiveWriter: the write side of the local archive. It stamps sessions, makes each
// session's folder below the archive root (root/DATE_…/TIME_…) on the first store after the
// stamp, and appends what the host stores there: fixed-size record files (sensors, filters,
// events) and JPEG pictures numbered from 0 in folders of a thousand. A store that finds the
// disk full prunes for space (CArchiveHistory) and is tried once more; what it wrote is counted
// toward the retention by space.
//
// Owned by value by CZvReportProvider, which notifies readers after each store that succeeds.
//
// Threads and locks: every call comes from a host thread, serialised by the linked storage
// client's lock, which guards all members (paths, counters, stamp, write offset). The
// session-opened callback runs on the storing thread. Failed stores are reported through
// m_failures, which carries its own locks.
// No file stays open between calls (only the session folder, as a path descriptor).
// Backgrounds and pictures are written to "<name>.tmp" beside their file, synced and renamed
// over it, so a failed write never leaves a torn picture; a new folder is synced into its
// parent. Records are synced before the store returns with a sync interval of 0, else in
// batches by the history thread (AddWritten tells it). Sensors and filters defined while the
// disk is full are kept in memory (bounded) and written with the next store that succeeds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "archive/ZvStoreFailureLog.h"
#include "format/ReportFormat.h"
#include "platform/Path.h"
#include "zvreport/PlatformTypes.h"

class CArchiveHistory;
class CZvImageJPEG;

class CArchiveWriter {
 public:
  // Called once per session, on the store that made its folder.
  using SessionOpened = std::function<void()>;

  // owner: the object the log lines name. root: the archive root, a buffer of the owner.
  CArchiveWriter(const void* owner, const char* root, CArchiveHistory& history,
                 SessionOpened sessionOpened);
  ~CArchiveWriter();
  CArchiveWriter(const CArchiveWriter&) = delete;
  CArchiveWriter& operator=(const CArchiveWriter&) = delete;

  // Stamps a new session at local time `now`; its folder is made by the next store.
  int Reset(const SYSTEMTIME& now);
  // The stores: 1 on success, 0 on failure (logged).
  int WriteFilterSource(const zv::archive::SensorRecord* record);
  int WriteFilterEvent(const zv::archive::FilterRecord* record);
  int WriteBackground(CZvImageJPEG& image);
  int WriteEvent(const zv::archive::EventRecord* record, LARGE_INTEGER* position);
  int WriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position);

  const ReportStamp& SessionStamp() const { return m_sessionStamp; }

  void SetFailureLogClockForTest(CZvLogLimiter::Clock clock) {
    m_failures.SetClockForTest(clock);
  }

 private:
  // Run by every store: builds the paths of a newly stamped session, and while the session's
  // folder does not exist, makes it; once made, continues after any data already in it and
  // calls m_sessionOpened (once per session). 1 when the folder exists, else 0 with errno
  // saying why.
  int OpenSession();
  // OpenSession, then the records kept from failed sensor and filter stores are written
  // (those that can be), before the store's own data.
  int OpenForStore();
  void ResumeExistingSession(const char* sessionFolder);
  // A sensor or filter record whose store failed is kept (up to kMostPending, in order) and
  // written before the next store's data; WritePending writes them, true when none is left.
  void KeepPending(CZvStoreFailureLog::Store store, const uint8_t* data, size_t size);
  bool WritePending();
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
  int AttachImage(int number, int64_t position);
  // The sync interval's rules (CArchiveHistory::SetSyncInterval): folders made and pictures
  // are synced unless syncing is off; with an interval of 0, every record as well (the session
  // folder's path for AppendRecord, else null).
  bool SyncsFolders() const;
  const char* SyncEachRecord() const;

  static constexpr size_t kPath = zv::platform::kMaxPath;
  static constexpr size_t kMostPending = 1024;
  struct Pending {
    CZvStoreFailureLog::Store store;
    std::vector<uint8_t> bytes;
  };

  const void* m_owner;
  const char* m_root;
  CArchiveHistory& m_history;
  SessionOpened m_sessionOpened;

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
  // Sensor and filter records of the session still to be written (see KeepPending).
  std::deque<Pending> m_pending;
  // Failed stores, reported once per burst and kind.
  CZvStoreFailureLog m_failures;
};
