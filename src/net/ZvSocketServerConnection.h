// CZvSocketServerConnection<BASE_SOCKET>: one accepted connection of a CZvSocketServer, with
// its own socket and thread. Created by the server's CreateConnection, owned by the server's
// connection list and deleted by the server (on its thread when it reaps, or on the owner's
// thread in Destroy), never on the connection's own thread. OnConnect(peer) runs on the
// server thread before the connection's thread starts; OnClose on the connection's thread
// marks it closed and signals the server's reap event. The closed flag is atomic; the server
// pointer is fixed at creation; the peer address is set by the server thread before the
// connection's thread starts and read by the server under its connection-list lock.
#pragma once

#include <netinet/in.h>

#include <atomic>

#include "foundation/ZvLogger.h"

template <class BASE_SOCKET>
class CZvSocketServer;

template <class BASE_SOCKET>
class CZvSocketServerConnection : public BASE_SOCKET {
 public:
  explicit CZvSocketServerConnection(CZvSocketServer<BASE_SOCKET>* server) : m_server(server) {}
  ~CZvSocketServerConnection() override { this->Close(); }

  using BASE_SOCKET::OnConnect;
  // Called once by the server right after the connection was accepted.
  virtual void OnConnect(const sockaddr_in* peer) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&peer->sin_addr.s_addr);
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvSocketServerConnection<BASE_SOCKET>::OnConnect",
                   "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  }

  // The base socket's OnClose (buffers emptied), then closed and the server told to reap.
  void OnClose(int error) override {
    BASE_SOCKET::OnClose(error);
    m_closed.store(1);
    m_server->SignalReap();
  }

  int IsClosed() const { return m_closed.load(); }
  // The peer's IPv4 address, in network order (0 until the server has accepted it).
  void SetPeerAddress(in_addr_t address) { m_peerAddress = address; }
  in_addr_t GetPeerAddress() const { return m_peerAddress; }
  CZvSocketServer<BASE_SOCKET>* GetServer() const { return m_server; }

 protected:
  CZvSocketServer<BASE_SOCKET>* const m_server;
  std::atomic<int> m_closed{0};
  in_addr_t m_peerAddress = 0;
};

#include "net/ZvSocketServer.h"
