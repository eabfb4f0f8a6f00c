// The file layer: positioned reads and writes, folder creation, the syncs that make written
// data survive a power cut, and one fault-injection hook through which tests make any of
// these fail. Files replaced as a whole go through AtomicFile, which uses this layer.
//
// Free functions, no state of their own but the hook. Any thread. The hook is process-wide,
// set by a test before the code under test runs and cleared after it; a call made while it is
// set asks it (under a lock) before doing the operation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zv::platform {

// The operations the fault hook can fail.
enum class FileOp { kWrite, kSync, kRename, kMakeFolder };

// Returns an errno value to fail the operation on `path` with, 0 to let it run. `path` is what
// the caller named (may be "" when it gave none).
using FileFault = std::function<int(FileOp op, const char* path)>;
// Sets the hook (null: none). For tests only.
void SetFileFaultForTest(FileFault fault);

// Reads up to size bytes at offset: the number read (fewer only at the end of the file), or -1
// with errno set when a read failed (bytes read before it are then not counted).
ssize_t ReadAt(int fd, void* data, size_t size, int64_t offset);
// Writes every byte at offset. False with errno set when not all were written (ENOSPC when the
// file system took nothing more). path names the file for the fault hook.
bool WriteAt(int fd, const void* data, size_t size, int64_t offset, const char* path = "");
// Writes every byte at the file's position; as WriteAt.
bool WriteAll(int fd, const void* data, size_t size, const char* path = "");

// Makes every missing folder of path (mode 0777 less the umask); folders that exist are fine.
// With syncParents, each folder made is synced into its parent, so that it survives a power
// cut. False, with errno saying why, when the whole path does not exist as a folder afterwards.
bool MakeFolders(const char* path, bool syncParents = false);

// Flushes a file's data (and the metadata needed to read it) to disk.
bool SyncFile(int fd, const char* path = "");
// Flushes a folder's entries to disk (after a file in it was created or renamed).
bool SyncFolder(const char* path);
// Flushes everything written to the file system that holds the open file or folder fd.
bool SyncFilesystem(int fd, const char* path = "");
// Renames from over to (replacing what is there, never following a link in its place).
bool RenameFile(const char* from, const char* to);

}  // namespace zv::platform
