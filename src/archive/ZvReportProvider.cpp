#include "archive/ZvReportProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// True when the folder holding the file at path exists.
bool SessionFolderExists(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return false;
  const std::string folder(path, static_cast<size_t>(slash - path));
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CopyPath(char* out, const char* in) {
  int n = snprintf(out, kPath, "%s", in);
  return n >= 0 && static_cast<size_t>(n) < kPath;
}

// Creates every missing folder of path below its root. False when the whole path does not
// exist as a folder afterwards; the first error other than "exists" ends the walk.
bool CreateDirectories(const char* path) {
  if (path[0] == '\0') return false;
  if (mkdir(path, 0777) == 0 || errno == EEXIST) {
    struct stat st{};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (errno != ENOENT) return false;
  char prefix[kPath];
  if (!CopyPath(prefix, path)) return false;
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
  struct stat st{};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAt(int fd, const uint8_t* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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
// there is one (one path component to look up instead of the whole path), else by path.
int OpenSessionFile(int sessionFolder, const char* path, int flags) {
  if (sessionFolder < 0) return open(path, flags, 0666);
  const char* slash = strrchr(path, '/');
  return openat(sessionFolder, slash != nullptr ? slash + 1 : path, flags, 0666);
}

// Appends one record after the whole records of a file, creating it. A torn tail left by an
// earlier failure is overwritten, so records stay at multiples of their size; a write that
// fails part-way is cut off again. Logs under `function`.
int AppendRecord(const void* owner, const char* function, int sessionFolder, const char* path,
                 const uint8_t* data, size_t size) {
  int fd = OpenSessionFile(sessionFolder, path, O_WRONLY | O_CREAT | O_CLOEXEC);
  if (fd < 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, function, "Can't open <%s>", path);
    return 0;
  }
  struct stat st{};
  int64_t end = fstat(fd, &st) == 0 ? st.st_size - st.st_size % static_cast<int64_t>(size) : 0;
  int result = 1;
  if (!WriteAt(fd, data, size, end)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, function, "Can't write filter info");
    [[maybe_unused]] int cut = ftruncate(fd, static_cast<off_t>(end));
    result = 0;
  }
  close(fd);
  return result;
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

ReportDate UnpackDate(uint32_t v) {
  return ReportDate{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
}

// Walks the folders of `folder` that `parse` accepts, in name order, skipping the first
// *position of them and writing up to maxCount into out.
template <class T, class Parse>
int Enumerate(const char* folder, int64_t* position, T* out, int maxCount, int* count,
              Parse parse) {
  int result = RESULT_DONE;
  std::vector<zv::platform::DirectoryEntry> entries;
  if (zv::platform::ListDirectory(folder, &entries)) {
    int64_t ordinal = 0;
    for (const auto& entry : entries) {
      T value{};
      if (!entry.isDirectory || entry.name[0] == '.' || !parse(entry.name.c_str(), &value))
        continue;
      if (ordinal++ < *position) continue;
      out[(*count)++] = value;
      if (*count == maxCount) {
        result = RESULT_MORE;
        break;
      }
    }
  }
  *position += *count;
  return result;
}

bool PagedArgumentsValid(const int64_t* position, const void* out, int maxCount,
                         const int* count) {
  return position != nullptr && *position >= 0 && out != nullptr && maxCount >= 1 &&
         count != nullptr;
}

}  // namespace

CZvReportProvider::CZvReportProvider() {
  CopyPath(m_root, "/REPORT");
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
  if (!SetName(name)) return 0;
  if (root == nullptr || root[0] == '\0' || strlen(root) + kRootReserve > kPath) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::Create",
                   "Invalid archive root <%s>", root ? root : "(null)");
    return 0;
  }
  CThread::Stop(1);  // a history thread of an earlier Create reads the root
  {
    std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
    CopyPath(m_root, root);
  }
  m_retention.store(retentionDays);
  if (!DoReset()) return 0;
  if (!m_startHistoryThread) return 1;
  return CThread::Create(0);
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
  m_sessionPending = 1;
  return 1;
}

void CZvReportProvider::OpenSession() {
  if (!m_sessionPending) return;
  m_sessionPending = 0;

  char folder[kPath];
  char dateName[kPath];
  char timeName[kPath];
  bool built = CopyPath(folder, m_root) &&
               MakeDateFolderName(dateName, kPath, m_sessionStamp.date) &&
               MakeSessionFolderName(timeName, kPath, m_sessionStamp) &&
               PathAppend(folder, kPath, dateName) && PathAppend(folder, kPath, timeName);
  struct Target {
    char* path;
    const char* name;
  } targets[] = {{m_backgroundPath, kBackgroundFile}, {m_sensorPath, kSensorFile},
                 {m_filterPath, kFilterFile},         {m_eventPath, kEventFile},
                 {m_pictureBase, "image"}};
  for (const Target& t : targets) {
    bool ok = built && CopyPath(t.path, folder) && PathAppend(t.path, kPath, t.name);
    if (!ok) t.path[0] = '\0';  // the file operations that follow fail and say so
  }
  m_pictureFolderPath[0] = '\0';
  CloseSessionFolder();
  if (built && CreateDirectories(folder))
    m_sessionFolder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);

  m_eventOffset = 0;
  m_imageCounter = 0;
  m_currentPictureFolder = -1;
  if (built) ResumeExistingSession(folder);

  std::lock_guard<std::recursive_mutex> guard(CZvReportStorageProvider::LinkLock());
  CallSessionStart();
  Notify(READ_SITE_DATE_TIME);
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

int CZvReportProvider::DoWriteFilterSource(const SensorRecord* record) {
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::DoWriteFilterSource",
                   "Parameters are incorrect (%p)", static_cast<const void*>(record));
    return 0;
  }
  OpenSession();
  uint8_t bytes[kSensorRecordSize];
  record->Encode(bytes);
  if (!AppendRecord(this, "CZvReportProvider::DoWriteFilterSource", m_sessionFolder, m_sensorPath,
                    bytes, sizeof bytes))
    return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_SOURCE);
  return 1;
}

int CZvReportProvider::DoWriteFilterEvent(const FilterRecord* record) {
  if (record == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::DoWriteFilterEvent",
                   "Parameters are incorrect (%p)", static_cast<const void*>(record));
    return 0;
  }
  OpenSession();
  uint8_t bytes[kFilterRecordSize];
  record->Encode(bytes);
  if (!AppendRecord(this, "CZvReportProvider::DoWriteFilterEvent", m_sessionFolder, m_filterPath,
                    bytes, sizeof bytes))
    return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_EVENT);
  return 1;
}

int CZvReportProvider::DoWriteBackground(CZvImageJPEG& image) {
  OpenSession();
  if (!image.Save(m_backgroundPath)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::DoWriteBackground",
                   "Can't store jpeg to <%s>", m_backgroundPath);
    return 0;
  }
  Notify(READ_SITE_DATE_TIME_BACKGROUND);
  return 1;
}

// One open, one positioned write and one close per record: nothing stays open between calls,
// and nothing is read back.
int CZvReportProvider::DoWriteEvent(const EventRecord* record, LARGE_INTEGER* position) {
  if (record == nullptr) {
    CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, "CZvReportProvider::DoWriteEvent",
                   "Parameters are incorrect (%p)", static_cast<const void*>(record));
    return 0;
  }
  OpenSession();
  uint8_t bytes[kEventRecordSize];
  record->Encode(bytes);
  // The first event of a session creates (or empties) the file; later ones need it to exist.
  int flags = O_WRONLY | O_CLOEXEC | (m_eventOffset == 0 ? O_CREAT | O_TRUNC : 0);
  int fd = OpenSessionFile(m_sessionFolder, m_eventPath, flags);
  if (fd < 0) {
    CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, "CZvReportProvider::DoWriteEvent",
                   "Can't open event file <%s>", m_eventPath);
    return 0;
  }
  if (!WriteAt(fd, bytes, sizeof bytes, m_eventOffset)) {
    CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, "CZvReportProvider::DoWriteEvent",
                   "Can't store event");
    close(fd);
    return 0;
  }
  close(fd);
  if (position != nullptr) position->QuadPart = m_eventOffset;
  m_eventOffset += static_cast<int64_t>(kEventRecordSize);
  Notify(READ_SITE_DATE_TIME_EVENT);
  return 1;
}

int CZvReportProvider::DoWriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) {
  OpenSession();
  const int number = m_imageCounter;
  const int folder = number / 1000;
  char path[kPath] = {};
  if (m_pictureBase[0] != '\0') {
    if (folder != m_currentPictureFolder) {
      int n = snprintf(m_pictureFolderPath, kPath, "%s%08d", m_pictureBase, folder);
      if (n < 0 || static_cast<size_t>(n) >= kPath) m_pictureFolderPath[0] = '\0';
      // Remembered only once it exists, so a failed creation is tried again next time.
      if (CreateDirectories(m_pictureFolderPath)) m_currentPictureFolder = folder;
    }
    char name[kPath];
    if (!CopyPath(path, m_pictureFolderPath) || !MakeImageFileName(name, kPath, number) ||
        !PathAppend(path, kPath, name))
      path[0] = '\0';
  }
  if (!image.Save(path)) {
    CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, "CZvReportProvider::DoWriteImage",
                   "Can't store jpeg to <%s>", path);
    return 0;
  }
  if (position != nullptr && !AttachImage(number, position->QuadPart)) return 0;
  Notify(READ_SITE_DATE_TIME_IMAGE);
  return 1;
}

// Enters picture `number` into the event record at byte offset `position` of the current
// session's event.dat. 0 only when the file cannot be opened; a record that cannot be read or
// already lists ten pictures is left alone (the picture then keeps no number of its own).
int CZvReportProvider::AttachImage(int number, int64_t position) {
  const char* function = "CZvReportProvider::DoWriteImage";
  int fd = OpenSessionFile(m_sessionFolder, m_eventPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, function, "Can't open event file <%s>",
                   m_eventPath);
    return 0;
  }
  uint8_t record[kEventRecordSize];
  // Only record boundaries are event positions: anything else would patch two records.
  if (position < 0 || position % static_cast<int64_t>(kEventRecordSize) != 0) {
    CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, function, "Can't set file position for read");
  } else if (ReadAt(fd, record, sizeof record, position) != sizeof record) {
    CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, function, "Can't read event");
  } else if (record[9] < kMaxEventImages) {
    uint8_t slot = record[9];
    zv::coding::PutI32(record + 10 + 4 * slot, number);
    record[9] = static_cast<uint8_t>(slot + 1);
    ++m_imageCounter;
    if (!WriteAt(fd, record, sizeof record, position))
      CZvLogger::Log(LOG_TRACE, LOG_ERROR, this, function, "Can't store event");
  }
  close(fd);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Read side

template <class Routed, class Local>
int CZvReportProvider::ReadFrame(int providerHandle, Routed routed, Local local) {
  std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
  HandleInfo* record = GetHandleInfo(providerHandle);
  if (record == nullptr) return RESULT_BAD_HANDLE;
  if (record->providerHandle != -1) return routed();
  return local(*record);
}

void CZvReportProvider::ResolveSessionFolder(const HandleInfo& record, SessionFolder* folder) {
  folder->refused = true;
  folder->length = 0;
  folder->relative[0] = '\0';
  char site[kSiteSlotSize + 1];
  memcpy(site, record.path, kSiteSlotSize);
  site[kSiteSlotSize] = '\0';
  // A site path that could leave the archive root (".", "..", an absolute path, a drive) is
  // refused here, before any file is opened for the handle.
  if (site[0] != '\0' && (!zv::platform::IsSafeRelativePath(site) ||
                          !zv::platform::SitePathToDiskPath(site, folder->relative, kPath)))
    return;
  char dateName[kPath];
  char timeName[kPath];
  if (!MakeDateFolderName(dateName, kPath, record.stamp.date) ||
      !MakeSessionFolderName(timeName, kPath, record.stamp) ||
      !PathAppend(folder->relative, kPath, dateName) ||
      !PathAppend(folder->relative, kPath, timeName))
    return;
  folder->length = strlen(folder->relative);
  folder->refused = false;
}

void CZvReportProvider::OnReadCreate(HandleInfo* record) {
  auto* folder = new (std::nothrow) SessionFolder;
  if (folder != nullptr) ResolveSessionFolder(*record, folder);
  record->context = reinterpret_cast<uintptr_t>(folder);  // null: worked out at each read
}

void CZvReportProvider::OnReadClose(HandleInfo* record) {
  delete reinterpret_cast<SessionFolder*>(record->context);
  record->context = 0;
}

// root / site path / DATE_… / TIME_… / fileName; false when refused or too long.
bool CZvReportProvider::SessionFilePath(const HandleInfo& record, const char* fileName,
                                        char* out) {
  const auto* folder = reinterpret_cast<const SessionFolder*>(record.context);
  SessionFolder resolved;
  if (folder == nullptr) {
    ResolveSessionFolder(record, &resolved);
    folder = &resolved;
  }
  if (folder->refused) return false;
  const size_t rootLength = strnlen(m_root, kPath);
  const size_t nameLength = strlen(fileName);
  if (rootLength + 1 + folder->length + 1 + nameLength + 1 > kPath) return false;
  char* p = out;
  memcpy(p, m_root, rootLength);
  p += rootLength;
  if (rootLength == 0 || p[-1] != '/') *p++ = '/';
  memcpy(p, folder->relative, folder->length);
  p += folder->length;
  *p++ = '/';
  memcpy(p, fileName, nameLength + 1);
  return true;
}

int CZvReportProvider::ReadRecords(const HandleInfo& record, const char* fileName,
                                   size_t recordSize, int64_t* position, void* records,
                                   int maxCount, int* count) {
  char path[kPath];
  if (!SessionFilePath(record, fileName, path)) return RESULT_FAILED;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A host that never announced sensors or filters leaves no file for them: an existing
    // session without one has an empty list.
    if (errno == ENOENT && strcmp(fileName, kEventFile) != 0 && SessionFolderExists(path))
      return RESULT_DONE;
    return RESULT_FAILED;
  }
  const int64_t size = static_cast<int64_t>(recordSize);
  if (*position > INT64_MAX / size - maxCount) {
    close(fd);
    return RESULT_DONE;
  }
  const size_t wanted = static_cast<size_t>(maxCount) * recordSize;
  const size_t got = ReadAt(fd, records, wanted, *position * size);
  close(fd);
  *count = static_cast<int>(got / recordSize);  // whole records only
  *position += *count;
  return *count == maxCount ? RESULT_MORE : RESULT_DONE;
}

int CZvReportProvider::ReadPicture(const HandleInfo& record, const char* fileName,
                                   CZvImageJPEG* image) {
  char path[kPath];
  if (!SessionFilePath(record, fileName, path)) return RESULT_FAILED;
  return image->Load(path) ? RESULT_DONE : RESULT_FAILED;
}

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
      [&](const HandleInfo&) {
        return Enumerate(m_root, position, dates, maxCount, count,
                         [](const char* name, ReportDate* date) {
                           return ParseDateFolderName(name, date);
                         });
      });
}

int CZvReportProvider::DoReadSiteDateTime(int providerHandle, int64_t* position,
                                          ReportStamp* stamps, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, stamps, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDateTime(providerHandle, position, stamps, maxCount, count); },
      [&](const HandleInfo& record) {
        char folder[kPath];
        char dateName[kPath];
        if (!CopyPath(folder, m_root) || !MakeDateFolderName(dateName, kPath, record.stamp.date) ||
            !PathAppend(folder, kPath, dateName))
          return RESULT_DONE;
        const ReportDate date = record.stamp.date;
        return Enumerate(folder, position, stamps, maxCount, count,
                         [date](const char* name, ReportStamp* stamp) {
                           stamp->date = date;
                           return ParseSessionFolderName(name, stamp);
                         });
      });
}

int CZvReportProvider::DoReadSiteDateTimeBackground(int providerHandle, CZvImageJPEG* image) {
  if (image == nullptr) return RESULT_BAD_PARAMETER;
  return ReadFrame(
      providerHandle, [&] { return ReadSiteDateTimeBackground(providerHandle, image); },
      [&](const HandleInfo& record) { return ReadPicture(record, kBackgroundFile, image); });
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
      [&](const HandleInfo& record) {
        return ReadRecords(record, kFilterFile, kFilterRecordSize, position, records, maxCount,
                           count);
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
      [&](const HandleInfo& record) {
        return ReadRecords(record, kSensorFile, kSensorRecordSize, position, records, maxCount,
                           count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeEvent(int providerHandle, int64_t* position,
                                               void* records, int maxCount, int* count) {
  if (!PagedArgumentsValid(position, records, maxCount, count)) return RESULT_BAD_PARAMETER;
  *count = 0;
  return ReadFrame(
      providerHandle,
      [&] { return ReadSiteDateTimeEvent(providerHandle, position, records, maxCount, count); },
      [&](const HandleInfo& record) {
        return ReadRecords(record, kEventFile, kEventRecordSize, position, records, maxCount,
                           count);
      });
}

int CZvReportProvider::DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                                               CZvImageJPEG* image) {
  if (number == nullptr || *number < 0 || image == nullptr) return RESULT_BAD_PARAMETER;
  return ReadFrame(
      providerHandle, [&] { return ReadSiteDateTimeImage(providerHandle, number, image); },
      [&](const HandleInfo& record) {
        char name[kPath];
        snprintf(name, sizeof name, "image%08lld/image%03d.jpg",
                 static_cast<long long>(*number / 1000), static_cast<int>(*number % 1000));
        return ReadPicture(record, name, image);
      });
}

// ---------------------------------------------------------------------------------------------
// History

int CZvReportProvider::AnythingToPrune(const SYSTEMTIME& now) {
  return CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                        UnpackDate(m_sessionDate.load()))
                 .empty()
             ? 0
             : 1;
}

int CZvReportProvider::Prune(const SYSTEMTIME& now) {
  auto outdated = CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                                 UnpackDate(m_sessionDate.load()));
  return CZvReportHistory::Delete(m_root, outdated, this);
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
    zv::platform::Event* stop = GetStopEvent();
    while (true) {
      const int fds[2] = {stop->Fd(), timer.Fd()};
      int index = zv::platform::WaitForAnyReadable(fds, armed ? 2 : 1, -1);
      if (index == 0) break;
      if (index == 1) {
        timer.Acknowledge();
        Prune(Now());
        armed = timer.ArmAt(nextRun(time(nullptr)));
      } else if (stop->Wait(1000)) {
        break;  // the wait itself failed: retry calmly instead of spinning
      }
    }
  } catch (...) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportProvider::ThreadProc", "C++ eception");
  }
  return 0;
}
