#include "archive/ZvReportProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/ZvReportHistory.h"
#include "clientprovider/ZvReportStorageClient.h"
#include "foundation/Coding.h"
#include "foundation/ZvLogger.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/Event.h"
#include "platform/Timer.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::archive;
using zv::platform::PathAppend;

namespace {

constexpr size_t kPath = zv::platform::kMaxPath;
// Room kept after the archive root for the longest name below it:
// "/DATE_yyy_mm_dd/TIME_hh_mm_ss/image00000000/image000.jpg" and a terminator.
constexpr size_t kRootReserve = 64;

bool CopyPath(char* out, const char* in) {
  int n = snprintf(out, kPath, "%s", in);
  return n >= 0 && static_cast<size_t>(n) < kPath;
}

// True when path names a folder; else false with errno set.
bool IsDirectory(const char* path) {
  struct stat st{};
  if (stat(path, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// Creates every missing folder of path below its root. False, with errno saying why, when the
// whole path does not exist as a folder afterwards; the first error other than "exists" ends
// the walk.
bool CreateDirectories(const char* path) {
  if (path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  if (mkdir(path, 0777) == 0 || errno == EEXIST) return IsDirectory(path);
  if (errno != ENOENT) return false;
  char prefix[kPath];
  if (!CopyPath(prefix, path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  char* start = prefix + (zv::platform::PathSkipRoot(prefix) - prefix);
  for (char* p = start;; ++p) {
    if ((*p == '/' || *p == '\0') && p > start && p[-1] != '/') {
      char kept = *p;
      *p = '\0';
      if (mkdir(prefix, 0777) != 0 && errno != EEXIST) return false;
      *p = kept;
    }
    if (*p == '\0') break;
  }
  return IsDirectory(path);
}

// False with errno set when not every byte was written.
bool WriteAt(int fd, const uint8_t* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes a picture so that it replaces the file at path as a whole: the bytes go to a
// temporary file beside it, which then takes the name. A write that fails (a full disk) or
// never ends (the process killed) leaves the earlier file as it was. 1, or 0 with errno set
// and no temporary file left behind.
int SavePictureReplacing(const CZvImageJPEG& image, const char* path) {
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
  char temporary[kPath];
  int n = snprintf(temporary, sizeof temporary, "%s.tmp", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof temporary) {
    errno = ENAMETOOLONG;
    return 0;
  }
  // A link or FIFO planted in the temporary file's place is neither written through nor
  // waited for: the store fails and the planted name goes.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int fd = open(temporary, flags, 0644);
  bool written = fd >= 0 && WriteAt(fd, data, size, 0);
  if (fd >= 0 && close(fd) != 0) written = false;
  if (written && rename(temporary, path) == 0) return 1;
  const int error = errno;
  unlink(temporary);
  errno = error;
  return 0;
}

// The bytes a picture adds to the archive.
long long PictureBytes(const CZvImageJPEG& image) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  return image.GetBuffer(&data, &size) ? static_cast<long long>(size) : 0;
}


// Reads up to size bytes at offset; the number read (short at the end of the file or on an
// error).
size_t ReadAt(int fd, void* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, static_cast<uint8_t*>(data) + done, size - done,
                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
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

// How AppendRecord went.
enum class AppendResult { kDone, kOpenFailed, kWriteFailed };

// Appends one record after the whole records of a file, creating it. A torn tail left by an
// earlier failure is overwritten, so records stay at multiples of their size; a write that
// fails part-way is cut off again. On failure errno says why.
AppendResult AppendRecord(int sessionFolder, const char* path, const uint8_t* data, size_t size) {
  int fd = OpenSessionFile(sessionFolder, path, O_WRONLY | O_CREAT | O_CLOEXEC);
  if (fd < 0) return AppendResult::kOpenFailed;
  struct stat st{};
  int64_t end = fstat(fd, &st) == 0 ? st.st_size - st.st_size % static_cast<int64_t>(size) : 0;
  if (WriteAt(fd, data, size, end)) {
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

uint32_t PackDate(const ReportDate& d) {
  return static_cast<uint32_t>(d.year) << 16 | static_cast<uint32_t>(d.month) << 8 | d.day;
}

uint64_t PackStamp(const ReportStamp& s) {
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

// An hour between two runs of the retention by space.
constexpr int kSpaceRunMs = 3600 * 1000;

ReportDate UnpackDate(uint32_t v) {
  return ReportDate{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
}

bool PagedArgumentsValid(const int64_t* position, const void* out, int maxCount,
                         const int* count) {
  return position != nullptr && *position >= 0 && out != nullptr && maxCount >= 1 &&
         count != nullptr;
}

}  // namespace

CZvReportProvider::CZvReportProvider() {
  CopyPath(m_root, "/REPORT");
  m_reader.SetRoot(m_root);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportProvider::CZvReportProvider", "");
}

CZvReportProvider::~CZvReportProvider() {
  {
    std::lock_guard<std::recursive_mutex> guard(ClientLink::LinkLock());
    ClientLink::Unlink(nullptr);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(CZvReportStorageProvider::LinkLock());
    CZvReportStorageProvider::Unlink(nullptr);
  }
  ReadCloseAll();
  CloseSessionFolder();
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportProvider::~CZvReportProvider", "");
}

void CZvReportProvider::CloseSessionFolder() {
  if (m_sessionFolder >= 0) close(m_sessionFolder);
  m_sessionFolder = -1;
}

int CZvReportProvider::Create(const char* name, const char* root, int retentionDays) {
  if (!OpenForReading(name, root)) return 0;
  m_retention.store(retentionDays);
  m_space.SetRoot(m_root);
  if (!DoReset()) return 0;
  if (!m_startHistoryThread) return 1;
  return CThread::Create(0);
}

int CZvReportProvider::OpenForReading(const char* name, const char* root) {
  if (!SetName(name)) return 0;
  if (root == nullptr || root[0] == '\0' || strlen(root) + kRootReserve > kPath) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::Create",
                   "Invalid archive root <%s>", root ? root : "(null)");
    return 0;
  }
  CThread::Stop(1);  // a history thread of an earlier Create reads the root
  std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
  CopyPath(m_root, root);
  m_reader.SetRoot(m_root);
  return 1;
}

void CZvReportProvider::SetClockForTest(LocalClock clock, NextRunRule nextRun) {
  m_clock = std::move(clock);
  m_nextRun = std::move(nextRun);
}

SYSTEMTIME CZvReportProvider::Now() const {
  return m_clock ? m_clock() : zv::platform::LocalTime();
}

void CZvReportProvider::ReadCloseAll() {
  CThread::Stop(1);
  CZvReportLoaderClient::ReadCloseAll();
}

void CZvReportProvider::Notify(int code) { OnUpdate(code, 0, &m_sessionStamp); }

// ---------------------------------------------------------------------------------------------
// Write side

int CZvReportProvider::DoReset() {
  m_sessionTime = Now();
  m_sessionStamp = StampFromTime(m_sessionTime);
  m_sessionDate.store(PackDate(m_sessionStamp.date));
  m_currentStamp.store(PackStamp(m_sessionStamp));
  m_sessionPending = 1;
  return 1;
}

// The first store after a stamp builds the session's paths. Until its folder exists, every
// store tries to make it (a full disk may have refused it the last time); once it is made, the
// store continues after any data already in it, calls the host once and notifies readers.
int CZvReportProvider::OpenSession() {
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
  if (!CreateDirectories(m_sessionFolderPath)) return 0;
  m_folderMade = true;
  m_sessionFolder = open(m_sessionFolderPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
  ResumeExistingSession(m_sessionFolderPath);

  std::lock_guard<std::recursive_mutex> guard(CZvReportStorageProvider::LinkLock());
  CallSessionStart();
  Notify(READ_SITE_DATE_TIME);
  return 1;
}

// Two sessions stamped within one second share a folder (so can a session stamped in the
// repeated hour when summer time ends): continue after what is there instead of truncating
// its events and overwriting its pictures.
void CZvReportProvider::ResumeExistingSession(const char* sessionFolder) {
  struct stat st{};
  if (stat(m_eventPath, &st) == 0 && S_ISREG(st.st_mode))
    m_eventOffset = st.st_size - st.st_size % static_cast<int64_t>(kEventRecordSize);
  m_imageCounter = NextStoredPictureNumber(sessionFolder);
  if (m_eventOffset > 0 || m_imageCounter > 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportProvider::OpenSession",
                   "Session <%s> already holds data: continuing at event offset %lld, picture %d",
                   sessionFolder, static_cast<long long>(m_eventOffset), m_imageCounter);
  }
}

template <class Write>
bool CZvReportProvider::WriteOnce(Write write) {
  if (m_writeFault) {
    if (const int error = m_writeFault()) {
      errno = error;
      return false;
    }
  }
  return write();
}

template <class Write>
bool CZvReportProvider::WriteMakingRoom(long long bytes, Write write) {
  bool written = WriteOnce(write);
  if (!written && (errno == ENOSPC || errno == EDQUOT) && m_space.HasBound()) {
    PruneSpace();
    written = WriteOnce(write);
  }
  if (written && m_space.AddWritten(bytes)) m_spaceRun.Set();
  return written;
}

int CZvReportProvider::WriteRecordFile(CZvStoreFailureLog::Store store, const char* function,
                                       const char* path, const uint8_t* data, size_t size) {
  AppendResult result = AppendResult::kOpenFailed;
  if (OpenSession()) {
    result = AppendResult::kWriteFailed;
    WriteMakingRoom(static_cast<long long>(size), [&] {
      result = AppendRecord(m_sessionFolder, path, data, size);
      return result == AppendResult::kDone;
    });
  }
  if (result == AppendResult::kOpenFailed) {
    m_failures.Log(store, this, function, errno, "Can't open <%s>", path);
    return 0;
  }
  if (result == AppendResult::kWriteFailed) {
    m_failures.Log(store, this, function, errno, "Can't write filter info");
    return 0;
  }
  return 1;
}

int CZvReportProvider::DoWriteFilterSource(const SensorRecord* record) {
  const char* function = "CZvReportProvider::DoWriteFilterSource";
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Parameters are incorrect (%p)",
                   static_cast<const void*>(record));
    return 0;
  }
  uint8_t bytes[kSensorRecordSize];
  record->Encode(bytes);
  if (!WriteRecordFile(CZvStoreFailureLog::kSensor, function, m_sensorPath, bytes, sizeof bytes))
    return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_SOURCE);
  return 1;
}

int CZvReportProvider::DoWriteFilterEvent(const FilterRecord* record) {
  const char* function = "CZvReportProvider::DoWriteFilterEvent";
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Parameters are incorrect (%p)",
                   static_cast<const void*>(record));
    return 0;
  }
  uint8_t bytes[kFilterRecordSize];
  record->Encode(bytes);
  if (!WriteRecordFile(CZvStoreFailureLog::kFilter, function, m_filterPath, bytes, sizeof bytes))
    return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_EVENT);
  return 1;
}

int CZvReportProvider::DoWriteBackground(CZvImageJPEG& image) {
  if (!OpenSession() || !WriteMakingRoom(PictureBytes(image), [&] {
        return SavePictureReplacing(image, m_backgroundPath) != 0;
      })) {
    m_failures.Log(CZvStoreFailureLog::kBackground, this, "CZvReportProvider::DoWriteBackground",
                   errno, "Can't store jpeg to <%s>", m_backgroundPath);
    return 0;
  }
  Notify(READ_SITE_DATE_TIME_BACKGROUND);
  return 1;
}

// One open, one positioned write and one close per record: nothing stays open between calls,
// and nothing is read back.
int CZvReportProvider::DoWriteEvent(const EventRecord* record, LARGE_INTEGER* position) {
  const char* function = "CZvReportProvider::DoWriteEvent";
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Parameters are incorrect (%p)",
                   static_cast<const void*>(record));
    return 0;
  }
  uint8_t bytes[kEventRecordSize];
  record->Encode(bytes);
  int fd = -1;
  if (OpenSession()) {
    // The first event of a session creates (or empties) the file; later ones need it to exist.
    int flags = O_WRONLY | O_CLOEXEC | (m_eventOffset == 0 ? O_CREAT | O_TRUNC : 0);
    fd = OpenSessionFile(m_sessionFolder, m_eventPath, flags);
  }
  if (fd < 0) {
    m_failures.Log(CZvStoreFailureLog::kEvent, this, function, errno,
                   "Can't open event file <%s>", m_eventPath);
    return 0;
  }
  if (!WriteMakingRoom(static_cast<long long>(sizeof bytes),
                       [&] { return WriteAt(fd, bytes, sizeof bytes, m_eventOffset); })) {
    const int error = errno;
    close(fd);
    m_failures.Log(CZvStoreFailureLog::kEvent, this, function, error, "Can't store event");
    return 0;
  }
  close(fd);
  if (position != nullptr) position->QuadPart = m_eventOffset;
  m_eventOffset += static_cast<int64_t>(kEventRecordSize);
  Notify(READ_SITE_DATE_TIME_EVENT);
  return 1;
}

// The file of picture `number` (into path, also on failure where it can be built), making
// its picture folder when that is not known to exist yet. False, with errno set, when the
// folder cannot be made or the path is too long.
bool CZvReportProvider::PicturePath(int number, char* path) {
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
  if (!CreateDirectories(folderPath)) return false;
  CopyPath(m_pictureFolderPath, folderPath);
  m_currentPictureFolder = folder;
  return true;
}

int CZvReportProvider::DoWriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) {
  char path[kPath] = {};
  if (!OpenSession() || !PicturePath(m_imageCounter, path) ||
      !WriteMakingRoom(PictureBytes(image),
                       [&] { return SavePictureReplacing(image, path) != 0; })) {
    // Without a path of its own (the session folder missing), the picture is named by its base.
    m_failures.Log(CZvStoreFailureLog::kImage, this, "CZvReportProvider::DoWriteImage", errno,
                   "Can't store jpeg to <%s>", path[0] != '\0' ? path : m_pictureBase);
    return 0;
  }
  if (position != nullptr && !AttachImage(m_imageCounter, position->QuadPart)) return 0;
  Notify(READ_SITE_DATE_TIME_IMAGE);
  return 1;
}

// Enters picture `number` into the event record at byte offset `position` of the current
// session's event.dat. 0 only when the file cannot be opened; a record that cannot be read or
// already lists ten pictures is left alone (the picture then keeps no number of its own).
int CZvReportProvider::AttachImage(int number, int64_t position) {
  const char* function = "CZvReportProvider::DoWriteImage";
  const auto kImage = CZvStoreFailureLog::kImage;
  int fd = OpenSessionFile(m_sessionFolder, m_eventPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    m_failures.Log(kImage, this, function, errno, "Can't open event file <%s>", m_eventPath);
    return 0;
  }
  uint8_t record[kEventRecordSize];
  errno = 0;
  // Only record boundaries are event positions: anything else would patch two records.
  if (position < 0 || position % static_cast<int64_t>(kEventRecordSize) != 0) {
    m_failures.Log(kImage, this, function, EINVAL, "Can't set file position for read");
  } else if (ReadAt(fd, record, sizeof record, position) != sizeof record) {
    m_failures.Log(kImage, this, function, errno, "Can't read event");
  } else if (record[9] < kMaxEventImages) {
    uint8_t slot = record[9];
    zv::coding::PutI32(record + 10 + 4 * slot, number);
    record[9] = static_cast<uint8_t>(slot + 1);
    ++m_imageCounter;
    if (!WriteAt(fd, record, sizeof record, position))
      m_failures.Log(kImage, this, function, errno, "Can't store event");
  }
  close(fd);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Read side

template <class Routed, class Local>
int CZvReportProvider::ReadFrame(int providerHandle, Routed routed, Local local) {
  zv::archive::ArchiveReader::Handle handle;
  {
    std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
    const HandleInfo* open = GetHandleInfo(providerHandle);
    if (open == nullptr) return RESULT_BAD_HANDLE;
    if (open->providerHandle != -1) return routed();
    m_reader.Begin(*open, &handle);
  }
  // The files are read without the lock, on the handle's state: the reads of other handles
  // (other readers) go on at the same time.
  return local(handle);
}

void CZvReportProvider::OnReadCreate(HandleInfo* record) { m_reader.Open(record); }

void CZvReportProvider::OnReadClose(HandleInfo* record) { m_reader.Close(record); }

int CZvReportProvider::DoReadSite(int providerHandle, int64_t* position, char* names,
                                  int maxCount, int* count) {
  // The sites below the archive are the providers linked to its client side: none.
  return CZvReportLoaderClient::ReadSite(providerHandle, position, names, maxCount, count);
}

int CZvReportProvider::DoReadSiteDate(int providerHandle, int64_t* position, ReportDate* dates,
                                      int maxCount, int* count) {
  if (!PagedArgumentsValid(position, dates, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDate(providerHandle, position, dates, maxCount, count); },
      [&](const Handle&) { return m_reader.ReadDates(position, dates, maxCount, count); });
}

int CZvReportProvider::DoReadSiteDateTime(int providerHandle, int64_t* position,
                                          ReportStamp* stamps, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, stamps, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDateTime(providerHandle, position, stamps, maxCount, count); },
      [&](const Handle& handle) {
        return m_reader.ReadSessions(handle, position, stamps, maxCount, count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeBackground(int providerHandle, CZvImageJPEG* image) {
  if (image == nullptr) return RESULT_BAD_PARAMETER;
  return ReadFrame(
      providerHandle, [&] { return ReadSiteDateTimeBackground(providerHandle, image); },
      [&](const Handle& handle) { return m_reader.ReadBackground(handle, image); });
}

int CZvReportProvider::DoReadSiteDateTimeFilterEvent(int providerHandle, int64_t* position,
                                                     void* records, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, records, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] {
        return ReadSiteDateTimeFilterEvent(providerHandle, position, records, maxCount, count);
      },
      [&](const Handle& handle) {
        return m_reader.ReadFilters(handle, position, records, maxCount, count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeFilterSource(int providerHandle, int64_t* position,
                                                      void* records, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, records, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] {
        return ReadSiteDateTimeFilterSource(providerHandle, position, records, maxCount, count);
      },
      [&](const Handle& handle) {
        return m_reader.ReadSensors(handle, position, records, maxCount, count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeEvent(int providerHandle, int64_t* position,
                                               void* records, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, records, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDateTimeEvent(providerHandle, position, records, maxCount, count); },
      [&](const Handle& handle) {
        return m_reader.ReadEvents(handle, position, records, maxCount, count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                                               CZvImageJPEG* image) {
  if (number == nullptr || *number < 0 || image == nullptr) return RESULT_BAD_PARAMETER;
  return ReadFrame(
      providerHandle, [&] { return ReadSiteDateTimeImage(providerHandle, number, image); },
      [&](const Handle& handle) { return m_reader.ReadImage(handle, *number, image); });
}

// ---------------------------------------------------------------------------------------------
// History

int CZvReportProvider::AnythingToPrune(const SYSTEMTIME& now) {
  CZvReportPruneHook* hook = m_pruneHook.load();
  if (hook != nullptr && hook->AnythingToPrune(now, m_retention.load())) return 1;
  return CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                        UnpackDate(m_sessionDate.load()))
                 .empty()
             ? 0
             : 1;
}

int CZvReportProvider::Prune(const SYSTEMTIME& now) {
  auto outdated = CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                                 UnpackDate(m_sessionDate.load()));
  CZvReportPruneHook* hook = m_pruneHook.load();
  const int more = hook != nullptr ? hook->Prune(now, m_retention.load()) : 0;
  std::vector<std::string> kept;
  const int deleted = CZvReportHistory::Delete(m_root, outdated, this, &kept);
  for (const std::string& name : kept) m_space.Forget(name);  // measured again when needed
  return deleted + more;
}

int CZvReportProvider::PruneSpace() {
  const ReportStamp current = UnpackStamp(m_currentStamp.load());
  return static_cast<int>(m_space.Enforce(&current, false, m_pruneHook.load(), this).size());
}

void CZvReportProvider::SetMaxStoreSize(long long bytes) {
  m_space.SetMaxStoreBytes(bytes);
  m_spaceRun.Set();
}

void CZvReportProvider::SetMinFreeSpace(long long bytes) {
  m_space.SetMinFreeBytes(bytes);
  m_spaceRun.Set();
}

int CZvReportProvider::StartupPrune() {
  SYSTEMTIME today = Now();
  today.wHour = today.wMinute = today.wSecond = today.wMilliseconds = 0;
  if (!AnythingToPrune(today)) return 0;
  // A store that opens a new session waits while the host answers.
  std::lock_guard<std::recursive_mutex> guard(CZvReportStorageProvider::LinkLock());
  if (!CallQueryPrune(0)) return 0;
  Prune(today);
  return 1;
}

int CZvReportProvider::ThreadProc() {
  try {
    auto nextRun = [this](time_t now) {
      return m_nextRun ? m_nextRun(now) : zv::platform::NextLocalMidnight(now);
    };
    zv::platform::Timer timer;
    bool armed = timer.IsValid() && timer.ArmAt(nextRun(time(nullptr)));
    if (!armed) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::ThreadProc",
                     "Can't set timer");
    }
    StartupPrune();
    PruneSpace();
    zv::platform::Event* stop = GetStopEvent();
    using SteadyClock = std::chrono::steady_clock;
    auto nextSpaceRun = SteadyClock::now() + std::chrono::milliseconds(kSpaceRunMs);
    while (true) {
      // The timer is left out of the wait while it is not armed; the space signal then
      // takes its place in the list.
      const int fds[3] = {stop->Fd(), armed ? timer.Fd() : m_spaceRun.Fd(), m_spaceRun.Fd()};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          nextSpaceRun - SteadyClock::now());
      int index = zv::platform::WaitForAnyReadable(
          fds, armed ? 3 : 2, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
      if (index == 0) break;
      if (index == 1 && armed) {
        timer.Acknowledge();
        Prune(Now());
        armed = timer.ArmAt(nextRun(time(nullptr)));
      } else if (index >= 1) {
        m_spaceRun.Consume();
        PruneSpace();
      } else if (index == -1) {
        nextSpaceRun = SteadyClock::now() + std::chrono::milliseconds(kSpaceRunMs);
        PruneSpace();
      } else if (stop->Wait(1000)) {
        break;  // the wait itself failed: retry calmly instead of spinning
      }
    }
  } catch (...) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::ThreadProc", "C++ eception");
  }
  return 0;
}
