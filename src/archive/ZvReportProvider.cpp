#include "archive/ZvReportProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/ArchivePicture.h"
#include "clientprovider/ZvReportStorageClient.h"
#include "foundation/ZvLogger.h"
#include "platform/Directory.h"
#include "platform/Event.h"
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

// Walks the folders of `folder` (below the root) that `parse` accepts, in name order, skipping
// the first *position of them and writing up to maxCount into out.
template <class T, class Parse>
int Enumerate(const zv::platform::ConfinedRoot& root, const char* folder, int64_t* position,
              T* out, int maxCount, int* count, Parse parse) {
  int result = RESULT_DONE;
  std::vector<zv::platform::DirectoryEntry> entries;
  if (root.ListFolder(folder, &entries)) {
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
  m_files.SetRoot(m_root);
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
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportProvider::~CZvReportProvider", "");
}

int CZvReportProvider::Create(const char* name, const char* root, int retentionDays) {
  if (!OpenForReading(name, root)) return 0;
  m_history.SetRetention(retentionDays);
  m_history.GetSpace().SetRoot(m_root);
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
  m_files.SetRoot(m_root);
  return 1;
}

void CZvReportProvider::SetClockForTest(LocalClock clock, NextRunRule nextRun) {
  m_history.SetClockForTest(std::move(clock), std::move(nextRun));
}

void CZvReportProvider::ReadCloseAll() {
  CThread::Stop(1);
  CZvReportLoaderClient::ReadCloseAll();
}

void CZvReportProvider::Notify(int code) { OnUpdate(code, 0, &m_writer.SessionStamp()); }

// ---------------------------------------------------------------------------------------------
// Write side

int CZvReportProvider::DoReset() { return m_writer.Reset(m_history.Now()); }

void CZvReportProvider::OnSessionOpened() {
  std::lock_guard<std::recursive_mutex> guard(CZvReportStorageProvider::LinkLock());
  CallSessionStart();
  Notify(READ_SITE_DATE_TIME);
}

int CZvReportProvider::DoWriteFilterSource(const SensorRecord* record) {
  if (!m_writer.WriteFilterSource(record)) return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_SOURCE);
  return 1;
}

int CZvReportProvider::DoWriteFilterEvent(const FilterRecord* record) {
  if (!m_writer.WriteFilterEvent(record)) return 0;
  Notify(READ_SITE_DATE_TIME_FILTER_EVENT);
  return 1;
}

int CZvReportProvider::DoWriteBackground(CZvImageJPEG& image) {
  if (!m_writer.WriteBackground(image)) return 0;
  Notify(READ_SITE_DATE_TIME_BACKGROUND);
  return 1;
}

int CZvReportProvider::DoWriteEvent(const EventRecord* record, LARGE_INTEGER* position) {
  if (!m_writer.WriteEvent(record, position)) return 0;
  Notify(READ_SITE_DATE_TIME_EVENT);
  return 1;
}

int CZvReportProvider::DoWriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) {
  if (!m_writer.WriteImage(image, position)) return 0;
  Notify(READ_SITE_DATE_TIME_IMAGE);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Read side

template <class Routed, class Local>
int CZvReportProvider::ReadFrame(int providerHandle, Routed routed, Local local) {
  HandleInfo record;
  SessionFolder folder;
  {
    std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
    const HandleInfo* open = GetHandleInfo(providerHandle);
    if (open == nullptr) return RESULT_BAD_HANDLE;
    if (open->providerHandle != -1) return routed();
    record = *open;
    if (const auto* resolved = reinterpret_cast<const SessionFolder*>(open->context))
      folder = *resolved;
    else
      ResolveSessionFolder(*open, &folder);
  }
  // The files are read on copies, without the lock: the reads of other handles (other
  // readers) go on at the same time.
  record.context = reinterpret_cast<uintptr_t>(&folder);
  return local(record);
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

// site path / DATE_… / TIME_… / fileName below the root, and the folder's length in it;
// false when refused or too long.
bool CZvReportProvider::SessionFilePath(const HandleInfo& record, const char* fileName,
                                        char* out, size_t* folderLength) {
  const auto* folder = reinterpret_cast<const SessionFolder*>(record.context);
  SessionFolder resolved;
  if (folder == nullptr) {
    ResolveSessionFolder(record, &resolved);
    folder = &resolved;
  }
  if (folder->refused) return false;
  const size_t nameLength = strlen(fileName);
  if (folder->length + 1 + nameLength + 1 > kPath) return false;
  memcpy(out, folder->relative, folder->length);
  out[folder->length] = '/';
  memcpy(out + folder->length + 1, fileName, nameLength + 1);
  if (folderLength != nullptr) *folderLength = folder->length;
  return true;
}

int CZvReportProvider::ReadRecords(const HandleInfo& record, const char* fileName,
                                   size_t recordSize, int64_t* position, void* records,
                                   int maxCount, int* count) {
  char path[kPath];
  size_t folderLength = 0;
  if (!SessionFilePath(record, fileName, path, &folderLength)) return RESULT_FAILED;
  struct stat st{};
  int fd = m_files.OpenFile(path, &st);
  if (fd < 0) {
    // A host that never announced sensors or filters leaves no file for them: an existing
    // session without one has an empty list.
    if (errno != ENOENT || strcmp(fileName, kEventFile) == 0) return RESULT_FAILED;
    path[folderLength] = '\0';
    return m_files.IsFolder(path) ? RESULT_DONE : RESULT_FAILED;
  }
  const int64_t size = static_cast<int64_t>(recordSize);
  if (*position > INT64_MAX / size - maxCount) {
    close(fd);
    return RESULT_DONE;
  }
  // What the file held when it was opened is read; a read from its end on reads nothing.
  const int64_t offset = *position * size;
  const int64_t held = st.st_size > offset ? st.st_size - offset : 0;
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(held, maxCount * size));
  const size_t got = wanted > 0 ? ReadAt(fd, records, wanted, offset) : 0;
  close(fd);
  *count = static_cast<int>(got / recordSize);  // whole records only
  *position += *count;
  return *count == maxCount ? RESULT_MORE : RESULT_DONE;
}

int CZvReportProvider::ReadPicture(const HandleInfo& record, const char* fileName,
                                   CZvImageJPEG* image) {
  char path[kPath];
  if (!SessionFilePath(record, fileName, path)) return RESULT_FAILED;
  return LoadArchivePicture(m_files, path, image) ? RESULT_DONE : RESULT_FAILED;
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
        return Enumerate(m_files, "", position, dates, maxCount, count,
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
        char dateName[kPath];
        if (!MakeDateFolderName(dateName, kPath, record.stamp.date)) return RESULT_DONE;
        const ReportDate date = record.stamp.date;
        return Enumerate(m_files, dateName, position, stamps, maxCount, count,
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

int CZvReportProvider::ThreadProc() { return m_history.RunThread(GetStopEvent()); }
