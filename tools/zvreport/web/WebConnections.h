// The web daemon's open connections, each with the time by which its next request must have
// arrived whole. A connection must send its first request within the request time of its
// accept, and the next one within the keep-alive idle time plus the request time of the end
// of its previous response; a connection past its time is shut down (shutdown(2), both ways),
// even while it trickles bytes, which the daemon's idle time-out alone lets live. The daemon
// then sees the socket end and closes it. Beyond maxConnections a new connection is shut down
// at once.
//
// Owned by the web daemon, which reports every connection's start and close and every
// request's arrival and end, from its connection threads; Start and Stop on the owner's thread.
// m_lock guards m_open; the watcher thread shuts sockets down under it, and Closed (which the
// daemon calls before it closes the socket) takes it too, so a socket is never shut down once
// its descriptor may have been reused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zv::tool::web {

class WebConnections {
 public:
  using Clock = std::chrono::steady_clock;

  WebConnections(int maxConnections, Clock::duration requestTime, Clock::duration keepAliveIdle);
  ~WebConnections();
  WebConnections(const WebConnections&) = delete;
  WebConnections& operator=(const WebConnections&) = delete;

  void Start();  // starts the watcher thread
  void Stop();   // stops it; connections left are the daemon's to close

  // key: the daemon's connection object. Opened returns false, with the socket shut down,
  // when maxConnections are open already.
  bool Opened(const void* key, int fd);
  void RequestArrived(const void* key);  // no deadline while the request is answered
  void ResponseDone(const void* key);    // the next request's deadline starts
  void Closed(const void* key);

 private:
  struct Open {
    int fd;
    Clock::time_point deadline;  // max(): none
  };

  void SetDeadline(const void* key, Clock::time_point deadline);
  void Watch();

  const size_t m_maxConnections;
  const Clock::duration m_requestTime;
  const Clock::duration m_keepAliveIdle;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<const void*, Open> m_open;  // guarded by m_lock
  bool m_stop = false;                 // guarded by m_lock
  std::thread m_watcher;
};

}  // namespace zv::tool::web
