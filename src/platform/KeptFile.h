// KeptFile: one file beneath a ConfinedRoot, held open for reading from its first read to
// Close, for a reader that reads the same file again and again (a read handle's record file,
// read page by page while the recording host appends to it). The descriptor is opened through
// the ConfinedRoot (no symbolic link below the root followed, nothing but a regular file). A read
// wholly inside the kept file, while that file is still linked, costs one fstat of the descriptor
// (which gives its size now, so appended bytes are seen). A read that reaches the file's end, and
// any read once the kept file was unlinked, first looks the name up beneath the root (fstatat)
// and checks that it still leads to the kept file (same device and inode): a file replaced
// (renamed over) or removed and made again is opened anew; a removed one fails the read
// (ENOENT). So a reader that reads to the end, as every reader of a record file does, never
// ends on a stale file; only a folder on the way renamed away while its file stays linked is
// noticed at the end rather than at once.
//
// Cost: while open, one descriptor of the process, counted by KeptDescriptors: when the process
// keeps its bound of descriptors already, the file is opened, read and closed per read (as a
// file that is not kept) until a slot comes free at a later read. A file removed meanwhile keeps
// its space until Close. A page costs two system calls (fstat, pread) instead of four and a
// walk of the path (open beneath the root, fstat, pread, close).
//
// Owned by its reader (the archive reader's per-handle state). m_lock guards the descriptor and
// what it was opened for, for the whole of a read: Read and Close may be called from any thread,
// and the reads of one KeptFile take turns (its reader reads it from one thread at a time).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zv::platform {

class ConfinedRoot;

class KeptFile {
 public:
  KeptFile() = default;
  ~KeptFile() { Close(); }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // Reads what the file at relative beneath root holds from offset on, up to size bytes, into
  // data: the number of bytes read (0 at or past its end), or -1 with errno set as
  // ConfinedRoot::OpenFile sets it (ENOENT: no such file) or as the read failed. A file of
  // another name than the kept one's is opened in its place.
  ssize_t Read(const ConfinedRoot& root, const char* relative, void* data, size_t size,
               int64_t offset);
  // Lets the descriptor go; the next read opens the file again.
  void Close();

 private:
  void CloseLocked();

  mutable std::mutex m_lock;
  int m_fd = -1;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  std::string m_relative;
};

}  // namespace zv::platform
