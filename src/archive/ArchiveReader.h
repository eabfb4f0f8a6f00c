// ArchiveReader: the read side of the local archive. It answers the reads of the archive
// provider's handles from the tree below the archive root: the date folders, the session
// folders of a date, a session's record files (sensors, filters, events, read in whole
// records) and its pictures. Files and folders are opened through m_files (a ConfinedRoot: no
// symbolic link below the root is followed, a FIFO or device is refused at once, a picture
// must be a JPEG stream within the frame limit of the report protocol).
//
// Each open handle keeps a state of its own (State, in its record's context word): its session
// folder below the root, worked out once, and its record file, held open (a KeptFile) from the
// handle's first read of records to its close, so that paged reads cost a check and a read
// instead of an open, a check, a read and a close. Descriptor cost: one open descriptor per
// open handle that has read records (none for date, session or picture handles), up to the
// process-wide bound of KeptDescriptors, beyond which a handle opens and closes its file per
// read; a report connection may hold up to 256 handles (CZvConnectionHandles). A file replaced
// or removed while a handle is open is read anew (see KeptFile).
//
// Owned by value by the archive provider (CZvReportProvider), which keeps the handle table.
// Open and Close run under the provider's handle-table lock and set and release a handle's
// state. Begin, under that lock too, takes a reference to it, with which the Read… calls run
// outside the lock, from readers' threads and socket threads: the reads of different handles at
// the same time. One handle is read by one thread at a time: a reader's client holds its own
// link lock around each read it forwards and around the close of the handle (see
// CZvReportLoaderClient); a direct caller that reads one handle from several threads has its
// reads take turns on the handle's KeptFile lock. A handle closed while a read of it is under
// way keeps its state, and its descriptor, until that read ends. SetRoot may be called from any
// thread (the ConfinedRoot carries its lock); the provider calls it under the handle-table lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "clientprovider/ReadApi.h"
#include "format/ReportFormat.h"
#include "platform/ConfinedRoot.h"
#include "platform/KeptFile.h"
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
  // The state an open handle keeps: its session folder and its record file.
  struct State {
    SessionFolder folder;
    zv::platform::KeptFile records;
  };
  // What one read of a handle works on, taken by Begin; null state when none could be made.
  struct Handle {
    ReportStamp stamp = {};
    std::shared_ptr<State> state;
  };

  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Names the archive root.
  void SetRoot(const char* root) { m_files.SetRoot(root); }

  // A handle's state is made when it is opened (its session folder worked out and checked)
  // and kept in the record's context word until it is closed. Under the table lock.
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
  // A new state for record, null when there is no memory for it.
  static std::shared_ptr<State> MakeState(const HandleInfo& record);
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
