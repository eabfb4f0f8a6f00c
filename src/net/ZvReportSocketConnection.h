// CZvReportSocketConnection: one accepted connection of a CZvReportSocketServer. It keeps
// the peer's address, tells the server's owner connected (with the address) when the server
// has accepted it and disconnected (with the same address) when it closes, and hands every
// frame to the server's DispatchPacket with itself as the connection. Created, owned and
// deleted by its server (see CZvSocketServerConnection); the peer address is written on the
// server thread before the connection's thread starts and only read afterwards.
//
// Bounds of a served peer: the connection closes itself (one rate-limited log line each)
// when a response does not fit into its output ring (the peer does not read), when no whole
// request has arrived within the server's first-frame time of the accept, when it receives
// nothing for the server's idle time, and when a frame stays incomplete for the server's frame
// time. The deadlines (CZvConnectionTimeouts) are started by OnConnect and
// then belong to the connection's own thread; the thread sleeps in poll() until the nearest.
#pragma once

#include <netinet/in.h>

#include "net/ZvConnectionTimeouts.h"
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
  void OnReceive(int error) override;
  int Dispatch(const uint8_t* frame) override;

  const sockaddr_in& GetPeer() const { return m_peer; }

 protected:
  void OnOutputFull(int free, int need) override;
  int GetTimerDelayMs() override;
  void OnTimer() override;

 private:
  sockaddr_in m_peer{};
  CZvConnectionTimeouts m_timeouts;  // socket thread (started before it runs)
  bool m_frameCompleted = false;     // socket thread: set by Dispatch during one receive
};
