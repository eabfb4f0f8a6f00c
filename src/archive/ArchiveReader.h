// ArchiveReader: the read side of the local archive. It answers the reads of the archive
// provider's handles from the tree below the archive root: the date folders, the session
// folders of a date, a session's record files (sensors, filters, events, read in whole
// records) and its pictures. Files and folders are opened through m_files (a ConfinedRoot: no
// symbolic link below the root is followed, a FIFO or device is refused at once, a picture
// must be a JPEG stream within the frame limit of the report protocol).
//
// Owned by value by the archive provider (CZvReportProvider), which keeps the handle table.
// Open and Close run under the provider's handle-table lock and set and release the state a
// handle keeps in its record's context word. Begin, under that lock too, takes what one read of
// the handle needs; the Read… calls then run outside it on that copy, from readers' threads
// and socket threads, the reads of different handles at the same time. SetRoot may be called
// from any thread (the ConfinedRoot carries its lock); the provider calls it under the
// handle-table lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clientprovider/ReadApi.h"
#include "format/ReportFormat.h"
#include "platform/ConfinedRoot.h"
#include "platform/Path.h"

class CZvImageJPEG;

namespace zv::archive {

class ArchiveReader {
 public:
  // The session folder of a handle relative to the root ("site/DATE_…/TIME_…"), or refused
  // when the handle's site path could leave the root.
  struct SessionFolder {
    bool refused = true;
    size_t length = 0;
    char relative[zv::platform::kMaxPath] = {};
  };
  // What one read of a handle works on, taken by Begin.
  struct Handle {
    ReportStamp stamp = {};
    SessionFolder folder;
  };

  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Names the archive root.
  void SetRoot(const char* root) { m_files.SetRoot(root); }

  // A handle's session folder below the root is worked out (and checked) once, when it is
  // opened, and kept in the record's context word until it is closed. Under the table lock.
  void Open(HandleInfo* record) const;
  void Close(HandleInfo* record) const;
  // Takes what a read of the open handle `record` needs into *handle. Under the table lock.
  void Begin(const HandleInfo& record, Handle* handle) const;

  // The reads, outside the table lock; paged ones as the read API's (RESULT_DONE, RESULT_MORE
  // or RESULT_FAILED), their arguments already checked.
  int ReadDates(int64_t* position, ReportDate* dates, int maxCount, int* count) const;
  int ReadSessions(const Handle& handle, int64_t* position, ReportStamp* stamps, int maxCount,
                   int* count) const;
  int ReadBackground(const Handle& handle, CZvImageJPEG* image) const;
  int ReadFilters(const Handle& handle, int64_t* position, void* records, int maxCount,
                  int* count) const;
  int ReadSensors(const Handle& handle, int64_t* position, void* records, int maxCount,
                  int* count) const;
  int ReadEvents(const Handle& handle, int64_t* position, void* records, int maxCount,
                 int* count) const;
  int ReadImage(const Handle& handle, int64_t number, CZvImageJPEG* image) const;

 private:
  static void ResolveSessionFolder(const HandleInfo& record, SessionFolder* folder);
  // site path / DATE_… / TIME_… / fileName below the root, and the folder's length in it;
  // false when refused or too long.
  static bool SessionFilePath(const Handle& handle, const char* fileName, char* out,
                              size_t* folderLength = nullptr);
  int ReadRecords(const Handle& handle, const char* fileName, size_t recordSize,
                  int64_t* position, void* records, int maxCount, int* count) const;
  int ReadPicture(const Handle& handle, const char* fileName, CZvImageJPEG* image) const;

  // The files below the root as reads open them (never through a link, never blocking).
  zv::platform::ConfinedRoot m_files;
};

}  // namespace zv::archive
