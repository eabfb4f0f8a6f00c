/*
 * Keeps a deadline for each open connection and has one watcher thread shut down the sockets that
 * pass theirs. The daemon's callbacks add, change and remove entries under m_lock and, where a
 * deadline is set, wake the watcher, which works out its next wait afresh.
 */
#include "WebConnections.h"

#include <sys/socket.h>

namespace zv::tool::web {

WebConnections::WebConnections(int maxConnections, Clock::duration requestTime,
                               Clock::duration keepAliveIdle)
    : m_maxConnections(maxConnections < 1 ? 1 : static_cast<size_t>(maxConnections)),
      m_requestTime(requestTime),
      m_keepAliveIdle(keepAliveIdle) {}

WebConnections::~WebConnections() { Stop(); }

void WebConnections::Start() {
  if (m_watcher.joinable()) return;
  // Written without the lock, as no watcher runs yet.
  m_stop = false;
  m_watcher = std::thread([this] { Watch(); });
}

void WebConnections::Stop() {
  if (!m_watcher.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_one();
  // Joined with m_lock released, since Watch needs it to see m_stop and return.
  m_watcher.join();
}

bool WebConnections::Opened(const void* key, int fd) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A refused connection gets no entry, so later calls with its key change nothing.
    if (m_open.size() >= m_maxConnections) {
      shutdown(fd, SHUT_RDWR);
      return false;
    }
    m_open[key] = Open{fd, Clock::now() + m_requestTime};
  }
  m_changed.notify_one();
  return true;
}

void WebConnections::RequestArrived(const void* key) { SetDeadline(key, Clock::time_point::max()); }

void WebConnections::ResponseDone(const void* key) {
  SetDeadline(key, Clock::now() + m_keepAliveIdle + m_requestTime);
}

void WebConnections::Closed(const void* key) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_open.erase(key);
}

void WebConnections::SetDeadline(const void* key, Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_open.find(key);
    if (found == m_open.end()) return;
    found->second.deadline = deadline;
  }
  m_changed.notify_one();
}

void WebConnections::Watch() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stop) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [key, open] : m_open) {
      if (open.deadline <= now) {
        shutdown(open.fd, SHUT_RDWR);
        // The entry stays until Closed; without a deadline it is not shut down again on each pass.
        open.deadline = Clock::time_point::max();
      } else if (open.deadline < next) {
        next = open.deadline;
      }
    }
    // Any wake-up, even a spurious one, just leads to another scan.
    if (next == Clock::time_point::max())
      m_changed.wait(lock);
    else
      m_changed.wait_until(lock, next);
  }
}

}  // namespace zv::tool::web
