// AtomicFile: writes one file so that it appears whole or not at all. For a regular file, or a
// name not taken yet, the bytes go to a new temporary file beside it (same folder, created
// exclusively, with the mode any new file gets), which is flushed to disk and then renamed over
// the name; when anything fails, only that temporary file is removed. A name that leads to a
// FIFO, a device or a socket is written in place (it cannot be replaced) and is never removed.
// A symbolic link given as the name is followed: the file it leads to is replaced. After the
// rename the folder is synced too, so that the new file survives a power cut as a whole.
// OpenReplacing serves files the program owns (the archive's pictures): the temporary file is
// "<name>.tmp", and whatever has the name (a link, a FIFO) is replaced, never followed.
// Every write, sync and rename goes through the file layer (FileIO.h) and its fault hook.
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
  // Starts writing path through "<path>.tmp" (see above); sync false leaves out the file's and
  // the folder's syncs. False with errno set; a link or FIFO planted in the temporary file's
  // place is neither written through nor waited for, and goes.
  bool OpenReplacing(const char* path, bool sync = true);
  // Gives the file being written the permissions of the regular file the name holds now (not
  // those of a file a link in its place leads to), if it holds one; the mode of a new file stays
  // otherwise. False with errno set when they cannot be given.
  bool KeepPermissions();
  // Appends bytes. False with errno set; the write is then best abandoned.
  bool Write(const void* data, size_t size);
  // Ends the write: the temporary file is flushed and takes the name, then the folder is
  // synced (a file written in place is just closed). False with errno set, the temporary file
  // removed; when only the folder's sync failed, the new file has the name.
  bool Commit();
  // The whole of one write: Open (or OpenReplacing when replacing), Write, Commit.
  static bool WriteFile(const char* path, const void* data, size_t size, bool replacing = false);
  // Ends a write without committing it: removes the temporary file, if any. errno is kept.
  void Abandon();

  // The name is written in place (a FIFO, device or socket).
  bool InPlace() const { return m_fd >= 0 && m_temporary.empty(); }

 private:
  int m_fd = -1;
  std::string m_target;     // the name the temporary file takes
  std::string m_temporary;  // empty when written in place
  bool m_sync = true;
};

}  // namespace zv::platform
