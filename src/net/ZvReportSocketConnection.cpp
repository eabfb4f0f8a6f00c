#include "net/ZvReportSocketConnection.h"

#include <cstring>

#include "foundation/ZvLogger.h"

CZvReportSocketConnection::CZvReportSocketConnection(CZvSocketServer<CZvReportSocket>* server)
    : CZvSocketServerConnection<CZvReportSocket>(server) {}

CZvReportSocketConnection::~CZvReportSocketConnection() { Close(); }

void CZvReportSocketConnection::OnConnect(const sockaddr_in* peer) {
  memcpy(&m_peer, peer, sizeof m_peer);
  m_server->DispatchConnect(this, 1, peer);
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&m_peer.sin_addr.s_addr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketConnection::OnConnect", "%d.%d.%d.%d",
                 a[0], a[1], a[2], a[3]);
}

void CZvReportSocketConnection::OnClose(int error) {
  m_server->DispatchConnect(this, 0, &m_peer);
  CZvSocketServerConnection<CZvReportSocket>::OnClose(error);
}

int CZvReportSocketConnection::Dispatch(const uint8_t* frame) {
  return m_server->DispatchPacket(this, frame);
}
