/*
 * Answers paged list reads and picture reads from the folder tree below the root. Dates and
 * sessions are listed by Enumerate from folder names; filters, sensors and events come from record
 * files through ReadRecords, and pictures through ReadPicture. The last two build their paths with
 * SessionFilePath from the state that Open or Begin made. In the paged reads a position counts
 * items, not bytes, and moves on by the items returned, so a caller passes it back unchanged for
 * the next page.
 */
#include "archive/ArchiveReader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archive/ArchivePicture.h"
#include "platform/Directory.h"

namespace zv::archive {
namespace {

constexpr size_t kPath = zv::platform::kMaxPath;

// Walks the folders of `folder` (below the root) that `parse` accepts, in name order, skipping
// the first *position of them and writing up to maxCount into out.
template <class T, class Parse>
int Enumerate(const zv::platform::ConfinedRoot& root, const char* folder, int64_t* position,
              T* out, int maxCount, int* count, Parse parse) {
  // *count is added to, not set, so it must come in as zero, and maxCount must be at least 1
  // because the limit is tested only after an entry is written.
  int result = RESULT_DONE;
  std::vector<zv::platform::DirectoryEntry> entries;
  if (root.ListFolder(folder, &entries)) {
    int64_t ordinal = 0;
    for (const auto& entry : entries) {
      T value{};
      // Rejected names are dropped before counting, so *position counts accepted folders only and
      // stray entries do not shift it.
      if (!entry.isDirectory || entry.name[0] == '.' || !parse(entry.name.c_str(), &value))
        continue;
      // With *position 2 and maxCount 2, accepted folders 0 and 1 are passed over, 2 and 3 are
      // written, and *position becomes 4.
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
  // Stays refused until the whole path is built, so each early return below leaves a folder that
  // SessionFilePath rejects.
  folder->refused = true;
  folder->length = 0;
  folder->relative[0] = '\0';
  // One byte more than the slot, so the copy ends in a terminator even when the site fills the
  // slot.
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

// A refused folder still yields a state; only lack of memory gives null. SessionFilePath turns
// both into a failed record or picture read.
std::shared_ptr<ArchiveReader::State> ArchiveReader::MakeState(const HandleInfo& record) {
  try {
    auto state = std::make_shared<State>();
    ResolveSessionFolder(record, &state->folder);
    return state;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ArchiveReader::Open(HandleInfo* record) const {
  // The context word points to a heap-allocated shared_ptr, not to the State itself, so Close
  // gives up just the record's own reference.
  auto* state = new (std::nothrow) std::shared_ptr<State>(MakeState(*record));
  if (state != nullptr && *state == nullptr) {
    delete state;
    state = nullptr;
  }
  record->context = reinterpret_cast<uintptr_t>(state);  // null: made at each read
}

void ArchiveReader::Close(HandleInfo* record) const {
  // The record file is closed here, or by a read of the handle still under way when it ends.
  delete reinterpret_cast<std::shared_ptr<State>*>(record->context);
  // With the word cleared, a repeated Close deletes null, and a later Begin makes a state of its
  // own.
  record->context = 0;
}

void ArchiveReader::Begin(const HandleInfo& record, Handle* handle) const {
  handle->stamp = record.stamp;
  // Copying the shared_ptr keeps the State alive past a Close. A state made in the fallback is not
  // stored in the record, so its record file is not kept for the next read.
  if (const auto* state = reinterpret_cast<const std::shared_ptr<State>*>(record.context))
    handle->state = *state;
  else
    handle->state = MakeState(record);
}

bool ArchiveReader::SessionFilePath(const Handle& handle, const char* fileName, char* out,
                                    size_t* folderLength) {
  if (handle.state == nullptr || handle.state->folder.refused) return false;
  const SessionFolder& folder = handle.state->folder;
  const size_t nameLength = strlen(fileName);
  // Leaves room for the slash and the terminator: a folder of 30 characters and a name of 10 need
  // 42 bytes.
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
  const int64_t size = static_cast<int64_t>(recordSize);
  // Dividing first avoids overflow: past this test, (*position + maxCount) * size fits in int64_t.
  // A position beyond it ends the list, with *count left as passed in.
  if (*position > INT64_MAX / size - maxCount) return RESULT_DONE;
  // What the file holds as the read checks it is read; a read from its end on reads nothing.
  const ssize_t got = handle.state->records.Read(m_files, path, records,
                                                 static_cast<size_t>(maxCount * size),
                                                 *position * size);
  if (got < 0) {
    // A host that never announced sensors or filters leaves no file for them: an existing
    // session without one has an empty list.
    if (errno != ENOENT || strcmp(fileName, kEventFile) == 0) return RESULT_FAILED;
    // Cut at the slash, the path names the session folder again: present means an empty list,
    // absent a failure.
    path[folderLength] = '\0';
    return m_files.IsFolder(path) ? RESULT_DONE : RESULT_FAILED;
  }
  *count = static_cast<int>(static_cast<size_t>(got) / recordSize);  // whole records only
  *position += *count;
  // A full page reports more even when it ends the file: 20 records read by tens give 10, 10, then
  // 0 with RESULT_DONE.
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
  // A date that makes no folder name has no sessions: the list is empty, not failed.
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
  // Each folder covers a thousand numbers: picture 12345 is image00000012/image345.jpg.
  snprintf(name, sizeof name, "image%08lld/image%03d.jpg", static_cast<long long>(number / 1000),
           static_cast<int>(number % 1000));
  return ReadPicture(handle, name, image);
}

}  // namespace zv::archive
