/*
 * Carries one write through the state held in m_fd and m_temporary: both are set while a temporary
 * file is being written, m_fd alone for a write in place, neither when idle. Opening sets that
 * state, Write and KeepPermissions need it, and Commit or Abandon clears it.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/FileIO.h"

namespace zv::platform {
namespace {

// Of a temporary file's name, the part taken from the file's own name: short enough that the
// whole name stays within NAME_MAX.
constexpr size_t kMostNameKept = 200;

// Another random suffix for a temporary file's name.
uint64_t Suffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t value = 0;
  // When the kernel has no randomness ready, the process id fills the upper half and a counter the
  // lower: process 5 gets 0x500000001 on its first such call.
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
    value = static_cast<uint64_t>(getpid()) << 32 ^ ++counter;
  return value;
}

}  // namespace

bool AtomicFile::Open(const char* path) {
  Abandon();
  m_sync = true;
  struct stat st{};
  const bool exists = stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // m_temporary stays empty here, which tells Commit to skip sync and rename, and Abandon to
    // remove nothing.
    m_fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return m_fd >= 0;
  }
  m_target = path;
  if (exists) {
    // A link given as the name: the file it leads to is the one replaced.
    if (char* real = realpath(path, nullptr)) {
      m_target = real;
      free(real);
    }
  }
  const size_t slash = m_target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : m_target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  // O_EXCL refuses a name already taken, so only EEXIST is worth another suffix; other errors
  // would repeat.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(Suffix()));
    std::string temporary = folder + "." + name.substr(0, kMostNameKept) + suffix;
    m_fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
      m_temporary = std::move(temporary);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

bool AtomicFile::OpenReplacing(const char* path, bool sync) {
  Abandon();
  m_sync = sync;
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  m_target = path;
  m_temporary = m_target + ".tmp";
  // O_NOFOLLOW makes a link fail, and O_NONBLOCK makes a FIFO without a reader fail instead of
  // waiting.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  m_fd = open(m_temporary.c_str(), flags, 0644);
  if (m_fd >= 0) return true;
  const int error = errno;
  unlink(m_temporary.c_str());  // a planted link or FIFO goes
  m_temporary.clear();
  errno = error;
  return false;
}

bool AtomicFile::WriteFile(const char* path, const void* data, size_t size, bool replacing) {
  AtomicFile file;
  const bool opened = replacing ? file.OpenReplacing(path) : file.Open(path);
  // If a step fails, the later ones are skipped and the destructor abandons the rest.
  return opened && file.Write(data, size) && file.Commit();
}

bool AtomicFile::KeepPermissions() {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  struct stat st{};
  if (m_temporary.empty() || lstat(m_target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return true;
  // The mask drops the file type: 0100640 gives 0640.
  return fchmod(m_fd, st.st_mode & 07777) == 0;
}

bool AtomicFile::Write(const void* data, size_t size) {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  return WriteAll(m_fd, data, size, m_target.c_str());
}

bool AtomicFile::Commit() {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  // The sync comes before the rename; otherwise a power cut could leave the name on a file whose
  // bytes never reached the disk.
  const bool synced = m_temporary.empty() || !m_sync || SyncFile(m_fd, m_target.c_str());
  const int error = errno;
  const bool closed = close(m_fd) == 0;
  m_fd = -1;
  if (!synced) errno = error;
  if (synced && closed &&
      (m_temporary.empty() || RenameFile(m_temporary.c_str(), m_target.c_str()))) {
    const bool inPlace = m_temporary.empty();
    // After the rename the temporary name is no longer ours, so a later Abandon must not unlink
    // it.
    m_temporary.clear();
    if (inPlace || !m_sync) return true;
    const size_t slash = m_target.rfind('/');
    // "/x" gives "/", "x" gives "." and "a/b" gives "a".
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : m_target.substr(0, slash);
    return SyncFolder(folder.c_str());
  }
  Abandon();
  return false;
}

void AtomicFile::Abandon() {
  // close and unlink may overwrite errno, and callers still need the first failure's value.
  const int error = errno;
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  m_temporary.clear();
  errno = error;
}

}  // namespace zv::platform
