#include "platform/KeptFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ConfinedRoot.h"
#include "platform/FileIO.h"
#include "platform/KeptDescriptors.h"

namespace zv::platform {

ssize_t KeptFile::Read(const ConfinedRoot& root, const char* relative, void* data, size_t size,
                       int64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  struct stat now{};
  // A page inside a file still linked somewhere is read from the kept descriptor after one
  // fstat; a read that reaches the end (where a reader waits for what is appended) or a file
  // unlinked meanwhile looks the name up again.
  const bool same = m_fd >= 0 && m_relative == relative;
  const bool inside = same && fstat(m_fd, &now) == 0 && now.st_nlink > 0 &&
                      offset >= 0 && now.st_size - offset >= static_cast<int64_t>(size);
  const bool kept = inside || (same && root.Stat(relative, &now) && now.st_dev == m_device &&
                               now.st_ino == m_inode);
  int fd = m_fd;
  if (!kept) {
    CloseLocked();
    fd = root.OpenFile(relative, &now);
    if (fd < 0) return -1;
    // Kept only while the process has a slot for it; else read once and closed again.
    if (KeptDescriptors::TryTake()) {
      m_fd = fd;
      m_device = now.st_dev;
      m_inode = now.st_ino;
      m_relative = relative;
    }
  }
  // What the file holds as it was checked is read: bytes appended meanwhile wait for the next.
  const int64_t held = now.st_size > offset ? now.st_size - offset : 0;
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(held, static_cast<int64_t>(size)));
  const ssize_t done = ReadAt(fd, data, wanted, offset);
  if (fd != m_fd) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return done;
}

void KeptFile::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  CloseLocked();
}

void KeptFile::CloseLocked() {
  if (m_fd < 0) return;
  close(m_fd);
  m_fd = -1;
  KeptDescriptors::GiveBack();
}

}  // namespace zv::platform
