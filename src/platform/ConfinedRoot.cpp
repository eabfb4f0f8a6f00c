#include "platform/ConfinedRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zv::platform {
namespace {

// Set once the kernel has answered that it has no openat2 (or a system call filter refuses
// it): every later open walks the path itself.
std::atomic<bool> g_noOpenat2{false};

// False for a path that leads out of its base: absolute, or with a ".." component.
bool StaysBeneath(const char* relative) {
  if (relative[0] == '/') return false;
  for (const char* p = relative; *p != '\0';) {
    const char* end = strchrnul(p, '/');
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end == '/' ? end + 1 : end;
  }
  return true;
}

int Openat2(int root, const char* relative, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, root, relative, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// Opens relative below root one component at a time: each folder on the way without following
// a link (a path descriptor: nothing is read from it), the last component with flags and
// O_NOFOLLOW.
int Walk(int root, const char* relative, int flags) {
  int folder = root;  // closed here when it is not the root
  const char* p = relative;
  int fd = -1;
  while (true) {
    while (*p == '/') ++p;
    const char* end = strchrnul(p, '/');
    const char* next = end;
    while (*next == '/') ++next;
    const size_t length = static_cast<size_t>(end - p);
    char name[NAME_MAX + 1] = ".";  // an empty path names the root itself
    if (length > NAME_MAX) {
      errno = ENAMETOOLONG;
      break;
    }
    if (length > 0) {
      memcpy(name, p, length);
      name[length] = '\0';
    }
    if (*next == '\0') {
      do {
        fd = openat(folder, name, flags | O_NOFOLLOW);
      } while (fd < 0 && errno == EINTR);
      break;
    }
    const int inner = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (folder != root) close(folder);
    folder = inner;
    errno = error;
    if (folder < 0) break;
    p = next;
  }
  const int error = errno;
  if (folder >= 0 && folder != root) close(folder);
  errno = error;
  return fd;
}

}  // namespace

ConfinedRoot::Descriptor::~Descriptor() { close(fd); }

void ConfinedRoot::SetRoot(const char* root) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_path = root != nullptr ? root : "";
  m_root.reset();
}

ConfinedRoot::Shared ConfinedRoot::Root() const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_root) return m_root;
  if (m_path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const int fd = open(m_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  m_root = std::make_shared<const Descriptor>(fd);
  return m_root;
}

ConfinedRoot::Shared ConfinedRoot::Reopen(const Shared& stale) const {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_root && m_root != stale) return m_root;  // opened again meanwhile
    struct stat st{};
    // A removed folder has no links left; one that is still there stays the root.
    if (m_root && (fstat(m_root->fd, &st) != 0 || st.st_nlink > 0)) return nullptr;
    m_root.reset();
  }
  return Root();
}

template <class Attempt>
int ConfinedRoot::Beneath(Attempt attempt) const {
  Shared root = Root();
  if (!root) return -1;
  int result = attempt(root->fd);
  if (result < 0 && errno == ENOENT) {
    if (Shared fresh = Reopen(root)) {
      result = attempt(fresh->fd);
    } else {
      errno = ENOENT;
    }
  }
  return result;
}

int ConfinedRoot::OpenBeneath(int root, const char* relative, int flags) const {
  if (!m_walk && !g_noOpenat2.load(std::memory_order_relaxed)) {
    const int fd = Openat2(root, relative[0] != '\0' ? relative : ".", flags);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    g_noOpenat2.store(true, std::memory_order_relaxed);
  }
  return Walk(root, relative, flags);
}

int ConfinedRoot::Open(const char* relative, bool folder, struct stat* status) const {
  if (relative == nullptr || !StaysBeneath(relative)) {
    errno = EXDEV;
    return -1;
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  const int fd = Beneath([&](int root) { return OpenBeneath(root, relative, flags); });
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : folder ? ENOTDIR : EINVAL;
    close(fd);
    errno = error;
    return -1;
  }
  if (status != nullptr) *status = st;
  return fd;
}

int ConfinedRoot::OpenFile(const char* relative, struct stat* status) const {
  return Open(relative, false, status);
}

int ConfinedRoot::OpenFolder(const char* relative) const { return Open(relative, true, nullptr); }

bool ConfinedRoot::ListFolder(const char* relative, std::vector<DirectoryEntry>* entries) const {
  entries->clear();
  const int fd = OpenFolder(relative);
  return fd >= 0 && ListDirectoryAt(fd, entries);
}

bool ConfinedRoot::IsFolder(const char* relative) const {
  const int fd = OpenFolder(relative);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ConfinedRoot::Stat(const char* relative, struct stat* status) const {
  if (relative == nullptr || !StaysBeneath(relative)) {
    errno = EXDEV;
    return false;
  }
  return Beneath([&](int root) {
           return fstatat(root, relative, status, AT_SYMLINK_NOFOLLOW);
         }) == 0;
}

}  // namespace zv::platform
