/*
 * Reads records by position through a descriptor kept between calls, going back to the file's name
 * once the kept file has no link left. Between calls an open read descriptor stands for exactly
 * one KeptDescriptors slot, which Read takes and either Read or Close returns.
 */
#include "remote/RemoteCacheFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileIO.h"
#include "platform/KeptDescriptors.h"

CZvRemoteCacheFile::~CZvRemoteCacheFile() { Close(); }

bool CZvRemoteCacheFile::StillLinked(int* fd, struct stat* st) {
  if (*fd < 0) return false;
  if (fstat(*fd, st) == 0 && st->st_nlink > 0) return true;
  close(*fd);
  *fd = -1;
  return false;
}

void CZvRemoteCacheFile::Close() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd >= 0) {
      close(m_fd);
      zv::platform::KeptDescriptors::GiveBack();
    }
    m_fd = -1;
  }
  std::lock_guard<std::mutex> guard(m_placeMutex);
  if (m_placeFd >= 0) close(m_placeFd);
  m_placeFd = -1;
}

bool CZvRemoteCacheFile::IsOpen() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_fd >= 0;
}

CZvRemoteCacheFile::Found CZvRemoteCacheFile::Read(const zv::platform::ConfinedRoot& files,
                                                   const char* relative, size_t size,
                                                   int64_t position, void* out, int maxCount) {
  Found found;
  std::lock_guard<std::mutex> guard(m_mutex);
  struct stat st{};
  // None kept yet, or the kept file was replaced or removed: the name says what the cache holds.
  const bool wasKept = m_fd >= 0;
  bool once = false;  // opened for this read only: the process keeps all the descriptors it may
  if (!StillLinked(&m_fd, &st)) {
    // StillLinked closed the stale descriptor without touching its slot, so the slot goes back
    // here, before a failed open can return early.
    if (wasKept) zv::platform::KeptDescriptors::GiveBack();
    m_fd = files.OpenFile(relative, &st);
    if (m_fd < 0) {
      found.missing = true;
      return found;
    }
    once = !zv::platform::KeptDescriptors::TryTake();
  }
  // The division drops a partial record at the end: 500 bytes of 169-byte records give a total of
  // 2.
  found.total = static_cast<int64_t>(st.st_size) / static_cast<int64_t>(size);
  if (position < found.total) {
    const int64_t available = found.total - position;
    const int wanted = available < maxCount ? static_cast<int>(available) : maxCount;
    const ssize_t got = zv::platform::ReadAt(m_fd, out, static_cast<size_t>(wanted) * size,
                                             position * static_cast<int64_t>(size));
    found.error = got < 0;
    if (got > 0) found.count = static_cast<int>(static_cast<size_t>(got) / size);
  }
  // No slot was taken for this descriptor, so m_fd must be -1 again before the lock is released,
  // or Close would give back one too many.
  if (once) {
    close(m_fd);
    m_fd = -1;
  }
  return found;
}
