// CZvReportSocketConnection: one accepted connection of a CZvReportSocketServer. It keeps
// the peer's address, tells the server's owner connected (with the address) when the server
// has accepted it and disconnected (with the same address) when it closes, and hands every
// frame to the server's DispatchPacket with itself as the connection. Created, owned and
// deleted by its server (see CZvSocketServerConnection); the peer address is written on the
// server thread before the connection's thread starts and only read afterwards.
#pragma once

#include <netinet/in.h>

#include "net/ZvReportSocket.h"
#include "net/ZvSocketServer.h"
#include "net/ZvSocketServerConnection.h"

class CZvReportSocketConnection : public CZvSocketServerConnection<CZvReportSocket> {
 public:
  explicit CZvReportSocketConnection(CZvSocketServer<CZvReportSocket>* server);
  ~CZvReportSocketConnection() override;

  using CZvSocketServerConnection<CZvReportSocket>::OnConnect;
  void OnConnect(const sockaddr_in* peer) override;
  void OnClose(int error) override;
  int Dispatch(const uint8_t* frame) override;

  const sockaddr_in& GetPeer() const { return m_peer; }

 private:
  sockaddr_in m_peer{};
};
