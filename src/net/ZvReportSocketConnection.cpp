/*
 * Passes one peer's frames and its connect and close notices on to the server, and drops the peer
 * once a deadline passes or its output no longer fits. Each receive updates the deadlines,
 * GetTimerDelayMs turns them into the thread's next wait, and OnTimer acts on the one that
 * expired. OnConnect must come first, as it stores the address and starts the deadlines the other
 * handlers use.
 */
#include "net/ZvReportSocketConnection.h"

#include <cstring>

#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"

CZvReportSocketConnection::CZvReportSocketConnection(CZvSocketServer<CZvReportSocket>* server)
    : CZvSocketServerConnection<CZvReportSocket>(server) {
  // Requests are small; every segment of one counts as the peer being alive.
  SetWholeFrameWakeUps(false);
}

// Closing here, while this class's part still exists, lets virtual calls made by Close reach its
// overrides.
CZvReportSocketConnection::~CZvReportSocketConnection() { Close(); }

void CZvReportSocketConnection::OnConnect(const sockaddr_in* peer) {
  memcpy(&m_peer, peer, sizeof m_peer);
  m_timeouts.Start(NowMs(), m_server->GetIdleTimeoutMs(), m_server->GetFrameTimeoutMs(),
                   m_server->GetFirstFrameTimeoutMs());
  m_server->DispatchConnect(this, 1, peer);
  // The address is in network byte order, so its bytes in memory already read as dotted: 127, 0,
  // 0, 1.
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&m_peer.sin_addr.s_addr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketConnection::OnConnect", "%d.%d.%d.%d",
                 a[0], a[1], a[2], a[3]);
}

void CZvReportSocketConnection::OnClose(int error) {
  m_server->DispatchConnect(this, 0, &m_peer);
  CZvSocketServerConnection<CZvReportSocket>::OnClose(error);
}

void CZvReportSocketConnection::OnReceive(int error) {
  // Cleared before the base call, during which Dispatch sets it for a whole frame. The deadlines
  // then learn both whether a frame was completed and whether bytes of an unfinished one remain.
  m_frameCompleted = false;
  CZvReportSocket::OnReceive(error);
  m_timeouts.OnReceived(NowMs(), GetReceivedCount() > 0, m_frameCompleted);
}

int CZvReportSocketConnection::Dispatch(const uint8_t* frame) {
  m_frameCompleted = true;
  return m_server->DispatchPacket(this, frame);
}

void CZvReportSocketConnection::OnOutputFull(int free, int need) {
  // Static, so all connections share one limit on these lines.
  static CZvLogLimiter limiter;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&m_peer.sin_addr.s_addr);
  limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocketConnection::OnOutputFull",
              "Peer %d.%d.%d.%d does not read its responses (%d bytes queued, %d more needed), "
              "connection closed",
              a[0], a[1], a[2], a[3], static_cast<int>(CZvOutputStream::kSize) - free, need);
  AbortAndDiscardInput();
}

int CZvReportSocketConnection::GetTimerDelayMs() {
  if (IsClosed() || IsAbortPending()) return -1;
  return m_timeouts.DelayMs(NowMs());
}

void CZvReportSocketConnection::OnTimer() {
  if (IsClosed() || IsAbortPending()) return;
  const CZvConnectionTimeouts::Expiry expiry = m_timeouts.Expired(NowMs());
  // A timer round can come before any deadline is due; nothing is closed then.
  if (expiry == CZvConnectionTimeouts::kNone) return;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&m_peer.sin_addr.s_addr);
  if (expiry == CZvConnectionTimeouts::kIdle) {
    static CZvLogLimiter idle;
    idle.Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportSocketConnection::OnTimer",
             "Peer %d.%d.%d.%d sent nothing for %d ms, connection closed", a[0], a[1], a[2], a[3],
             m_timeouts.GetIdleMs());
  } else if (expiry == CZvConnectionTimeouts::kFirstFrame) {
    static CZvLogLimiter first;
    first.Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportSocketConnection::OnTimer",
              "Peer %d.%d.%d.%d sent no request within %d ms of its connection, connection closed",
              a[0], a[1], a[2], a[3], m_timeouts.GetFirstFrameMs());
  } else {
    // Only the frame deadline is left. An 8-byte header followed by 1000 bytes of body is logged
    // as 1008 bytes.
    static CZvLogLimiter stalled;
    stalled.Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportSocketConnection::OnTimer",
                "Peer %d.%d.%d.%d left a frame incomplete for %d ms (%d bytes), connection closed",
                a[0], a[1], a[2], a[3], m_timeouts.GetFrameMs(), GetReceivedCount());
  }
  AbortAndDiscardInput();
}
