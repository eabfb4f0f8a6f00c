// AtomicFile: writes one file so that it appears whole or not at all. For a regular file, or a
// name not taken yet, the bytes go to a new temporary file beside it (same folder, created
// exclusively, with the mode any new file gets), which is flushed to disk and then renamed over
// the name; when anything fails, only that temporary file is removed. A name that leads to a
// FIFO, a device or a socket is written in place (it cannot be replaced) and is never removed.
// A symbolic link given as the name is followed: the file it leads to is replaced.
//
// Owned by its caller for one write and used by one thread at a time; no lock.
#pragma once

#include <cstddef>
#include <string>

namespace zv::platform {

class AtomicFile {
 public:
  AtomicFile() = default;
  // Abandons a write that was not committed.
  ~AtomicFile() { Abandon(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Starts writing path. False with errno set: EISDIR for a folder, or why the temporary file
  // (or the file written in place) could not be opened.
  bool Open(const char* path);
  // Appends bytes. False with errno set; the write is then best abandoned.
  bool Write(const void* data, size_t size);
  // Ends the write: the temporary file is flushed and takes the name (a file written in place
  // is just closed). False with errno set, the temporary file removed.
  bool Commit();
  // Ends a write without committing it: removes the temporary file, if any. errno is kept.
  void Abandon();

  // The name is written in place (a FIFO, device or socket).
  bool InPlace() const { return m_fd >= 0 && m_temporary.empty(); }

 private:
  int m_fd = -1;
  std::string m_target;     // the name the temporary file takes
  std::string m_temporary;  // empty when written in place
};

}  // namespace zv::platform
