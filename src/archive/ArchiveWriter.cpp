#include "archive/ArchiveWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "archive/ArchiveHistory.h"
#include "foundation/Coding.h"
#include "foundation/ZvLogger.h"
#include "platform/AtomicFile.h"
#include "platform/Directory.h"
#include "platform/FileIO.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::archive;
using zv::platform::PathAppend;

namespace {

constexpr size_t kPath = zv::platform::kMaxPath;

bool CopyPath(char* out, const char* in) {
  int n = snprintf(out, kPath, "%s", in);
  return n >= 0 && static_cast<size_t>(n) < kPath;
}

// Writes a picture so that it replaces the file at path as a whole (AtomicFile: through
// "<name>.tmp", synced before the rename and its folder after it unless sync is false). A write
// that fails (a full disk) or never ends (the process killed) leaves the earlier file as it
// was. 1, or 0 with errno set and no temporary file left behind.
int SavePictureReplacing(const CZvImageJPEG& image, const char* path, bool sync) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (path[0] == '\0') {
    errno = ENOENT;
    return 0;
  }
  if (!image.GetBuffer(&data, &size)) {
    errno = ENODATA;
    return 0;
  }
  zv::platform::AtomicFile file;
  return file.OpenReplacing(path, sync) && file.Write(data, size) && file.Commit() ? 1 : 0;
}

// The bytes a picture adds to the archive.
long long PictureBytes(const CZvImageJPEG& image) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  return image.GetBuffer(&data, &size) ? static_cast<long long>(size) : 0;
}

// Opens a file of the current session: relative to the session folder's descriptor when
// there is one (one path component to look up instead of the whole path), else by path. A link
// in the file's place is not followed and a FIFO is not waited for: the open fails.
int OpenSessionFile(int sessionFolder, const char* path, int flags) {
  flags |= O_NOFOLLOW | O_NONBLOCK;
  if (sessionFolder < 0) return open(path, flags, 0666);
  const char* slash = strrchr(path, '/');
  return openat(sessionFolder, slash != nullptr ? slash + 1 : path, flags, 0666);
}

// With syncFolder set, syncs a record just written to fd (path) and, when it began the file,
// the folder that holds it. True when done or not asked for.
bool SyncRecord(int fd, const char* path, bool first, const char* syncFolder) {
  if (syncFolder == nullptr) return true;
  return zv::platform::SyncFile(fd, path) && (!first || zv::platform::SyncFolder(syncFolder));
}

// How AppendRecord went.
enum class AppendResult { kDone, kOpenFailed, kWriteFailed };

// Appends one record after the whole records of a file, creating it. A torn tail left by an
// earlier failure is overwritten, so records stay at multiples of their size; a write that
// fails part-way is cut off again. With syncFolder (the session folder's path), the record is
// synced before the call returns, and the folder too when it is the file's first; a failed
// sync cuts the record off as well. On failure errno says why.
AppendResult AppendRecord(int sessionFolder, const char* path, const uint8_t* data, size_t size,
                          const char* syncFolder) {
  int fd = OpenSessionFile(sessionFolder, path, O_WRONLY | O_CREAT | O_CLOEXEC);
  if (fd < 0) return AppendResult::kOpenFailed;
  struct stat st{};
  int64_t end = fstat(fd, &st) == 0 ? st.st_size - st.st_size % static_cast<int64_t>(size) : 0;
  if (zv::platform::WriteAt(fd, data, size, end, path) &&
      SyncRecord(fd, path, end == 0, syncFolder)) {
    close(fd);
    return AppendResult::kDone;
  }
  const int error = errno;
  [[maybe_unused]] int cut = ftruncate(fd, static_cast<off_t>(end));
  close(fd);
  errno = error;
  return AppendResult::kWriteFailed;
}

// The number after the highest picture stored below a session folder, 0 when there is none.
int NextStoredPictureNumber(const char* sessionFolder) {
  std::vector<zv::platform::DirectoryEntry> entries;
  if (!zv::platform::ListDirectory(sessionFolder, &entries)) return 0;
  // Sorted by name, so the highest folder number comes last; a folder may be empty.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    int folder = 0;
    if (!it->isDirectory || !ParseImageFolderName(it->name.c_str(), &folder)) continue;
    if (folder > INT_MAX / 1000 - 1) continue;
    char path[kPath];
    if (!CopyPath(path, sessionFolder) || !PathAppend(path, kPath, it->name.c_str())) continue;
    std::vector<zv::platform::DirectoryEntry> pictures;
    if (!zv::platform::ListDirectory(path, &pictures)) continue;
    for (auto p = pictures.rbegin(); p != pictures.rend(); ++p) {
      int number = 0;
      if (!p->isDirectory && ParseImageFileName(p->name.c_str(), &number))
        return folder * 1000 + number + 1;
    }
  }
  return 0;
}

}  // namespace

CArchiveWriter::CArchiveWriter(const void* owner, const char* root, CArchiveHistory& history,
                               SessionOpened sessionOpened)
    : m_owner(owner), m_root(root), m_history(history),
      m_sessionOpened(std::move(sessionOpened)) {}

CArchiveWriter::~CArchiveWriter() { CloseSessionFolder(); }

void CArchiveWriter::KeepPending(CZvStoreFailureLog::Store store, const uint8_t* data,
                                 size_t size) {
  const int error = errno;
  if (m_pending.size() < kMostPending) {
    try {
      m_pending.push_back(Pending{store, std::vector<uint8_t>(data, data + size)});
    } catch (...) {
    }
  }
  errno = error;
}

int CArchiveWriter::OpenForStore() {
  if (!OpenSession()) return 0;
  if (!m_pending.empty()) WritePending();  // whether or not, the store goes on
  return 1;
}

bool CArchiveWriter::WritePending() {
  while (!m_pending.empty()) {
    const Pending& record = m_pending.front();
    const char* path = record.store == CZvStoreFailureLog::kSensor ? m_sensorPath : m_filterPath;
    const size_t size = record.bytes.size();
    if (!WriteMakingRoom(static_cast<long long>(size), [&] {
          return AppendRecord(m_sessionFolder, path, record.bytes.data(), size,
                              SyncEachRecord()) == AppendResult::kDone;
        }))
      return false;
    m_pending.pop_front();
  }
  return true;
}

bool CArchiveWriter::SyncsFolders() const { return m_history.GetSyncInterval() >= 0; }

const char* CArchiveWriter::SyncEachRecord() const {
  return m_history.GetSyncInterval() == 0 ? m_sessionFolderPath : nullptr;
}

void CArchiveWriter::CloseSessionFolder() {
  if (m_sessionFolder >= 0) close(m_sessionFolder);
  m_sessionFolder = -1;
}


int CArchiveWriter::Reset(const SYSTEMTIME& now) {
  m_sessionTime = now;
  m_sessionStamp = StampFromTime(m_sessionTime);
  m_history.SetCurrentSession(m_sessionStamp);
  m_sessionPending = 1;
  return 1;
}

// The first store after a stamp builds the session's paths. Until its folder exists, every
// store tries to make it (a full disk may have refused it the last time); once it is made, the
// store continues after any data already in it, calls the host once and notifies readers.
int CArchiveWriter::OpenSession() {
  if (m_sessionPending) {
    m_sessionPending = 0;
    m_folderMade = false;
    char dateName[kPath];
    char timeName[kPath];
    m_folderBuilt = CopyPath(m_sessionFolderPath, m_root) &&
                    MakeDateFolderName(dateName, kPath, m_sessionStamp.date) &&
                    MakeSessionFolderName(timeName, kPath, m_sessionStamp) &&
                    PathAppend(m_sessionFolderPath, kPath, dateName) &&
                    PathAppend(m_sessionFolderPath, kPath, timeName);
    struct Target {
      char* path;
      const char* name;
    } targets[] = {{m_backgroundPath, kBackgroundFile}, {m_sensorPath, kSensorFile},
                   {m_filterPath, kFilterFile},         {m_eventPath, kEventFile},
                   {m_pictureBase, "image"}};
    for (const Target& t : targets) {
      bool ok = m_folderBuilt && CopyPath(t.path, m_sessionFolderPath) &&
                PathAppend(t.path, kPath, t.name);
      if (!ok) t.path[0] = '\0';  // the file operations that follow fail and say so
    }
    m_pictureFolderPath[0] = '\0';
    m_pending.clear();  // they were the ended session's
    CloseSessionFolder();
    m_eventOffset = 0;
    m_imageCounter = 0;
    m_currentPictureFolder = -1;
  }
  if (m_folderMade) return 1;
  if (!m_folderBuilt) {
    errno = ENAMETOOLONG;
    return 0;
  }
  if (!zv::platform::MakeFolders(m_sessionFolderPath, SyncsFolders())) return 0;
  m_folderMade = true;
  m_sessionFolder = open(m_sessionFolderPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
  ResumeExistingSession(m_sessionFolderPath);
  m_sessionOpened();
  return 1;
}

// Two sessions stamped within one second share a folder (so can a session stamped in the
// repeated hour when summer time ends): continue after what is there instead of truncating
// its events and overwriting its pictures.
void CArchiveWriter::ResumeExistingSession(const char* sessionFolder) {
  struct stat st{};
  if (stat(m_eventPath, &st) == 0 && S_ISREG(st.st_mode))
    m_eventOffset = st.st_size - st.st_size % static_cast<int64_t>(kEventRecordSize);
  m_imageCounter = NextStoredPictureNumber(sessionFolder);
  if (m_eventOffset > 0 || m_imageCounter > 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, m_owner, "CZvReportProvider::OpenSession",
                   "Session <%s> already holds data: continuing at event offset %lld, picture %d",
                   sessionFolder, static_cast<long long>(m_eventOffset), m_imageCounter);
  }
}

template <class Write>
bool CArchiveWriter::WriteMakingRoom(long long bytes, Write write) {
  bool written = write();
  if (!written && (errno == ENOSPC || errno == EDQUOT) && m_history.GetSpace().HasBound()) {
    m_history.PruneSpace();
    written = write();
  }
  if (written) m_history.AddWritten(bytes);
  return written;
}

int CArchiveWriter::WriteRecordFile(CZvStoreFailureLog::Store store, const char* function,
                                       const char* path, const uint8_t* data, size_t size) {
  AppendResult result = AppendResult::kOpenFailed;
  if (OpenSession()) {
    result = AppendResult::kWriteFailed;
    if (WritePending()) {
      WriteMakingRoom(static_cast<long long>(size), [&] {
        result = AppendRecord(m_sessionFolder, path, data, size, SyncEachRecord());
        return result == AppendResult::kDone;
      });
    }
  }
  if (result != AppendResult::kDone) KeepPending(store, data, size);
  if (result == AppendResult::kOpenFailed) {
    m_failures.Log(store, m_owner, function, errno, "Can't open <%s>", path);
    return 0;
  }
  if (result == AppendResult::kWriteFailed) {
    m_failures.Log(store, m_owner, function, errno, "Can't write filter info");
    return 0;
  }
  return 1;
}

int CArchiveWriter::WriteFilterSource(const SensorRecord* record) {
  const char* function = "CZvReportProvider::DoWriteFilterSource";
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, function, "Parameters are incorrect (%p)",
                   static_cast<const void*>(record));
    return 0;
  }
  uint8_t bytes[kSensorRecordSize];
  record->Encode(bytes);
  if (!WriteRecordFile(CZvStoreFailureLog::kSensor, function, m_sensorPath, bytes, sizeof bytes))
    return 0;
  return 1;
}

int CArchiveWriter::WriteFilterEvent(const FilterRecord* record) {
  const char* function = "CZvReportProvider::DoWriteFilterEvent";
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, function, "Parameters are incorrect (%p)",
                   static_cast<const void*>(record));
    return 0;
  }
  uint8_t bytes[kFilterRecordSize];
  record->Encode(bytes);
  if (!WriteRecordFile(CZvStoreFailureLog::kFilter, function, m_filterPath, bytes, sizeof bytes))
    return 0;
  return 1;
}

int CArchiveWriter::WriteBackground(CZvImageJPEG& image) {
  if (!OpenForStore() || !WriteMakingRoom(PictureBytes(image), [&] {
        return SavePictureReplacing(image, m_backgroundPath, SyncsFolders()) != 0;
      })) {
    m_failures.Log(CZvStoreFailureLog::kBackground, m_owner, "CZvReportProvider::DoWriteBackground",
                   errno, "Can't store jpeg to <%s>", m_backgroundPath);
    return 0;
  }
  return 1;
}

// One open, one positioned write and one close per record: nothing stays open between calls,
// and nothing is read back.
int CArchiveWriter::WriteEvent(const EventRecord* record, LARGE_INTEGER* position) {
  const char* function = "CZvReportProvider::DoWriteEvent";
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, function, "Parameters are incorrect (%p)",
                   static_cast<const void*>(record));
    return 0;
  }
  uint8_t bytes[kEventRecordSize];
  record->Encode(bytes);
  int fd = -1;
  if (OpenForStore()) {
    // The first event of a session creates (or empties) the file; later ones need it to exist.
    int flags = O_WRONLY | O_CLOEXEC | (m_eventOffset == 0 ? O_CREAT | O_TRUNC : 0);
    fd = OpenSessionFile(m_sessionFolder, m_eventPath, flags);
  }
  if (fd < 0) {
    m_failures.Log(CZvStoreFailureLog::kEvent, m_owner, function, errno,
                   "Can't open event file <%s>", m_eventPath);
    return 0;
  }
  if (!WriteMakingRoom(static_cast<long long>(sizeof bytes),
                       [&] {
                         return zv::platform::WriteAt(fd, bytes, sizeof bytes, m_eventOffset,
                                                      m_eventPath) &&
                                SyncRecord(fd, m_eventPath, m_eventOffset == 0,
                                           SyncEachRecord());
                       })) {
    const int error = errno;
    // Nothing of a failed event stays for readers: the next one goes in its place.
    [[maybe_unused]] int cut = ftruncate(fd, static_cast<off_t>(m_eventOffset));
    close(fd);
    m_failures.Log(CZvStoreFailureLog::kEvent, m_owner, function, error, "Can't store event");
    return 0;
  }
  close(fd);
  if (position != nullptr) position->QuadPart = m_eventOffset;
  m_eventOffset += static_cast<int64_t>(kEventRecordSize);
  return 1;
}

// The file of picture `number` (into path, also on failure where it can be built), making
// its picture folder when that is not known to exist yet. False, with errno set, when the
// folder cannot be made or the path is too long.
bool CArchiveWriter::PicturePath(int number, char* path) {
  const int folder = number / 1000;
  char folderPath[kPath];
  char name[kPath];
  int n = snprintf(folderPath, kPath, "%s%08d", m_pictureBase, folder);
  if (m_pictureBase[0] == '\0' || n < 0 || static_cast<size_t>(n) >= kPath ||
      !CopyPath(path, folderPath) || !MakeImageFileName(name, kPath, number) ||
      !PathAppend(path, kPath, name)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (folder == m_currentPictureFolder) return true;
  // Remembered only once it exists, so a failed creation is tried again next time.
  if (!zv::platform::MakeFolders(folderPath, SyncsFolders())) return false;
  CopyPath(m_pictureFolderPath, folderPath);
  m_currentPictureFolder = folder;
  return true;
}

int CArchiveWriter::WriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) {
  char path[kPath] = {};
  if (!OpenForStore() || !PicturePath(m_imageCounter, path) ||
      !WriteMakingRoom(PictureBytes(image),
                       [&] { return SavePictureReplacing(image, path, SyncsFolders()) != 0; })) {
    // Without a path of its own (the session folder missing), the picture is named by its base.
    m_failures.Log(CZvStoreFailureLog::kImage, m_owner, "CZvReportProvider::DoWriteImage", errno,
                   "Can't store jpeg to <%s>", path[0] != '\0' ? path : m_pictureBase);
    return 0;
  }
  if (position != nullptr && !AttachImage(m_imageCounter, position->QuadPart)) return 0;
  return 1;
}

// Enters picture `number` into the event record at byte offset `position` of the current
// session's event.dat. 0 only when the file cannot be opened; a record that cannot be read or
// already lists ten pictures is left alone (the picture then keeps no number of its own).
int CArchiveWriter::AttachImage(int number, int64_t position) {
  const char* function = "CZvReportProvider::DoWriteImage";
  const auto kImage = CZvStoreFailureLog::kImage;
  int fd = OpenSessionFile(m_sessionFolder, m_eventPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    m_failures.Log(kImage, m_owner, function, errno, "Can't open event file <%s>", m_eventPath);
    return 0;
  }
  uint8_t record[kEventRecordSize];
  errno = 0;
  // Only record boundaries are event positions: anything else would patch two records.
  if (position < 0 || position % static_cast<int64_t>(kEventRecordSize) != 0) {
    m_failures.Log(kImage, m_owner, function, EINVAL, "Can't set file position for read");
  } else if (zv::platform::ReadAt(fd, record, sizeof record, position) !=
             static_cast<ssize_t>(sizeof record)) {
    m_failures.Log(kImage, m_owner, function, errno, "Can't read event");
  } else if (record[9] < kMaxEventImages) {
    uint8_t slot = record[9];
    zv::coding::PutI32(record + 10 + 4 * slot, number);
    record[9] = static_cast<uint8_t>(slot + 1);
    ++m_imageCounter;
    if (!zv::platform::WriteAt(fd, record, sizeof record, position, m_eventPath) ||
        !SyncRecord(fd, m_eventPath, false, SyncEachRecord()))
      m_failures.Log(kImage, m_owner, function, errno, "Can't store event");
  }
  close(fd);
  return 1;
}

