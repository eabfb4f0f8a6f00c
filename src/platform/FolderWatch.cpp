#include "platform/FolderWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zv::platform {
namespace {

// What a record file, a new folder or a picture do to a folder watched.
constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE |
                              IN_MOVED_FROM | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch() { m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

FolderWatch::~FolderWatch() {
  if (m_fd >= 0) close(m_fd);
}

bool FolderWatch::Add(const std::string& folder) {
  if (m_fd < 0) return false;
  return inotify_add_watch(m_fd, folder.c_str(), kChanges) >= 0;
}

void FolderWatch::ForgetAll() {
  // Closing the descriptor drops every watch at once.
  if (m_fd >= 0) close(m_fd);
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

bool FolderWatch::Wait(int timeoutMs) {
  pollfd fds[2] = {{m_wake.Fd(), POLLIN, 0}, {m_fd, POLLIN, 0}};
  const int ready = poll(fds, m_fd >= 0 ? 2 : 1, timeoutMs);
  if (ready <= 0) return false;
  if (fds[0].revents & POLLIN) m_wake.Consume();
  if (m_fd >= 0 && (fds[1].revents & POLLIN)) {
    std::vector<char> buffer(16 * 1024);
    while (read(m_fd, buffer.data(), buffer.size()) > 0) {
    }
  }
  return true;
}

}  // namespace zv::platform
