// A plain blocking TCP peer for the network tests: connects to 127.0.0.1 (from any loopback
// address), sends raw bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace zv::test {

// A plain blocking TCP connection to 127.0.0.1:port that sends whatever it is given. With
// `from` (a dotted address in 127/8) it connects from that address, so that a test can stand
// for several peer addresses.
class RawPeer {
 public:
  explicit RawPeer(unsigned port, const char* from = nullptr) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bool bound = true;
    if (from != nullptr) {
      inet_pton(AF_INET, from, &a.sin_addr);
      bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (!bound || connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~RawPeer() { Close(); }

  bool IsConnected() const { return m_fd >= 0; }
  bool SendAll(const std::string& bytes, int flags = 0) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, flags | MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until the other side closes (true) or the deadline passes (false).
  bool WaitForClose(int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }
  void ShutdownWrite() { shutdown(m_fd, SHUT_WR); }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 protected:
  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace zv::test
