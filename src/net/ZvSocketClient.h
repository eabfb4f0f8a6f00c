// CZvSocketClient<BASE_SOCKET>: a client socket over BASE_SOCKET (here CZvReportSocket) that
// connects to a remote station and hands every frame and every connect/disconnect notice to
// its owner, together with the owner's cookie, through the pure virtual DispatchPacket and
// DispatchConnect. Owned by one owner, which calls Create and Destroy on its controlling
// thread; DispatchPacket and DispatchConnect run on the socket's own thread. The owner must
// call Destroy in its destructor, so that the thread has stopped before the owner goes.
// Cookie, host and port are written by Create while no thread runs and only read afterwards.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

template <class BASE_SOCKET>
class CZvSocketClient : public BASE_SOCKET {
 public:
  static constexpr int kHostSize = 260;

  CZvSocketClient() = default;
  ~CZvSocketClient() override = default;

  // Stores cookie, host (up to 259 characters) and the low 16 bits of port, creates the
  // socket and starts the connection attempt. 1 when the attempt is under way (or done);
  // 0 when the socket cannot be made or the attempt fails at once (an unknown host, say).
  // A client that still runs is closed first.
  int Create(int cookie, const char* host, unsigned port) {
    if (!this->IsStopped() || this->GetSocket() != BASE_SOCKET::INVALID_SOCKET) this->Close();
    m_cookie = cookie;
    memset(m_host, 0, sizeof m_host);
    if (host != nullptr) strncpy(m_host, host, sizeof m_host - 1);
    m_port = port & 0xFFFFu;
    if (!BASE_SOCKET::Create(0, SOCK_STREAM, BASE_SOCKET::FD_ALL_EVENTS, nullptr)) return 0;
    if (this->Connect(m_host, m_port)) return 1;
    return this->GetLastError() == EINPROGRESS ? 1 : 0;
  }

  virtual int Destroy() { return this->Close(); }
  virtual int DispatchPacket(int cookie, const uint8_t* frame) = 0;
  virtual int DispatchConnect(int cookie, int connected) = 0;

  int GetCookie() const { return m_cookie; }
  const char* GetHost() const { return m_host; }
  unsigned GetPort() const { return m_port; }

 protected:
  int m_cookie = 0;
  char m_host[kHostSize] = {};
  unsigned m_port = 0;
};
