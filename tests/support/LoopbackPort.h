// Loopback ports for tests: one free for a server to take, one held so that nothing listens on
// it, and whether one accepts now.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace zv::test {

// host (INADDR_LOOPBACK, INADDR_ANY) and port as a socket address.
inline sockaddr_in Ipv4Address(in_addr_t host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A loopback port nothing listens on (bound for a moment, then let go), taken below the
// kernel's ephemeral range (ip_local_port_range): neither another test's server on port 0 nor
// the source port of a connection made meanwhile can take it before the test binds it, as a
// port the kernel handed out for port 0 can be.
inline int FreeLoopbackPort() {
  int low = 32768;
  if (FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(range, "%d", &low) != 1) low = 32768;
    fclose(range);
  }
  if (low <= 10001) low = 32768;
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> ports(10000, low - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = ports(pick);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Ipv4Address(INADDR_LOOPBACK, port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

// Keeps a loopback port bound without listening, for as long as it lives: a connection to it
// is refused, and no other test's server can take the port meanwhile (as one could a port
// merely let go). For a test that needs a station's port to stay silent after it stopped.
class HeldLoopbackPort {
 public:
  explicit HeldLoopbackPort(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    // Bound past the stopped server's connections in TIME_WAIT, then no longer reusable, so
    // that another socket's bind (reusing or not) is refused.
    int reuse = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in address = Ipv4Address(INADDR_ANY, port);
    m_held = bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    reuse = 0;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  ~HeldLoopbackPort() { close(m_fd); }
  HeldLoopbackPort(const HeldLoopbackPort&) = delete;
  HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;
  // False when the port could not be bound (something took it already).
  bool Held() const { return m_held; }

 private:
  int m_fd;
  bool m_held = false;
};

inline bool LoopbackAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Ipv4Address(INADDR_LOOPBACK, port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace zv::test
