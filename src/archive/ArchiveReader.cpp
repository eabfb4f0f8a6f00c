#include "archive/ArchiveReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "archive/ArchivePicture.h"
#include "platform/Directory.h"

namespace zv::archive {
namespace {

constexpr size_t kPath = zv::platform::kMaxPath;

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

}  // namespace

void ArchiveReader::ResolveSessionFolder(const HandleInfo& record, SessionFolder* folder) {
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
      !zv::platform::PathAppend(folder->relative, kPath, dateName) ||
      !zv::platform::PathAppend(folder->relative, kPath, timeName))
    return;
  folder->length = strlen(folder->relative);
  folder->refused = false;
}

void ArchiveReader::Open(HandleInfo* record) const {
  auto* folder = new (std::nothrow) SessionFolder;
  if (folder != nullptr) ResolveSessionFolder(*record, folder);
  record->context = reinterpret_cast<uintptr_t>(folder);  // null: worked out at each read
}

void ArchiveReader::Close(HandleInfo* record) const {
  delete reinterpret_cast<SessionFolder*>(record->context);
  record->context = 0;
}

void ArchiveReader::Begin(const HandleInfo& record, Handle* handle) const {
  handle->stamp = record.stamp;
  if (const auto* resolved = reinterpret_cast<const SessionFolder*>(record.context))
    handle->folder = *resolved;
  else
    ResolveSessionFolder(record, &handle->folder);
}

bool ArchiveReader::SessionFilePath(const Handle& handle, const char* fileName, char* out,
                                    size_t* folderLength) {
  const SessionFolder& folder = handle.folder;
  if (folder.refused) return false;
  const size_t nameLength = strlen(fileName);
  if (folder.length + 1 + nameLength + 1 > kPath) return false;
  memcpy(out, folder.relative, folder.length);
  out[folder.length] = '/';
  memcpy(out + folder.length + 1, fileName, nameLength + 1);
  if (folderLength != nullptr) *folderLength = folder.length;
  return true;
}

int ArchiveReader::ReadRecords(const Handle& handle, const char* fileName, size_t recordSize,
                               int64_t* position, void* records, int maxCount,
                               int* count) const {
  char path[kPath];
  size_t folderLength = 0;
  if (!SessionFilePath(handle, fileName, path, &folderLength)) return RESULT_FAILED;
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

int ArchiveReader::ReadPicture(const Handle& handle, const char* fileName,
                               CZvImageJPEG* image) const {
  char path[kPath];
  if (!SessionFilePath(handle, fileName, path)) return RESULT_FAILED;
  return LoadArchivePicture(m_files, path, image) ? RESULT_DONE : RESULT_FAILED;
}

int ArchiveReader::ReadDates(int64_t* position, ReportDate* dates, int maxCount,
                             int* count) const {
  return Enumerate(m_files, "", position, dates, maxCount, count,
                   [](const char* name, ReportDate* date) {
                     return ParseDateFolderName(name, date);
                   });
}

int ArchiveReader::ReadSessions(const Handle& handle, int64_t* position, ReportStamp* stamps,
                                int maxCount, int* count) const {
  char dateName[kPath];
  if (!MakeDateFolderName(dateName, kPath, handle.stamp.date)) return RESULT_DONE;
  const ReportDate date = handle.stamp.date;
  return Enumerate(m_files, dateName, position, stamps, maxCount, count,
                   [date](const char* name, ReportStamp* stamp) {
                     stamp->date = date;
                     return ParseSessionFolderName(name, stamp);
                   });
}

int ArchiveReader::ReadBackground(const Handle& handle, CZvImageJPEG* image) const {
  return ReadPicture(handle, kBackgroundFile, image);
}

int ArchiveReader::ReadFilters(const Handle& handle, int64_t* position, void* records,
                               int maxCount, int* count) const {
  return ReadRecords(handle, kFilterFile, kFilterRecordSize, position, records, maxCount, count);
}

int ArchiveReader::ReadSensors(const Handle& handle, int64_t* position, void* records,
                               int maxCount, int* count) const {
  return ReadRecords(handle, kSensorFile, kSensorRecordSize, position, records, maxCount, count);
}

int ArchiveReader::ReadEvents(const Handle& handle, int64_t* position, void* records,
                              int maxCount, int* count) const {
  return ReadRecords(handle, kEventFile, kEventRecordSize, position, records, maxCount, count);
}

int ArchiveReader::ReadImage(const Handle& handle, int64_t number, CZvImageJPEG* image) const {
  char name[kPath];
  snprintf(name, sizeof name, "image%08lld/image%03d.jpg", static_cast<long long>(number / 1000),
           static_cast<int>(number % 1000));
  return ReadPicture(handle, name, image);
}

}  // namespace zv::archive
