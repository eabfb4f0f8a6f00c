#include "library/ZvReportRemoteClientEx.h"

#include "foundation/Coding.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"

CZvReportRemoteClientEx::CZvReportRemoteClientEx() = default;

CZvReportRemoteClientEx::~CZvReportRemoteClientEx() {
  Destroy();
  // Off the providers' lists before any part of this object goes: their threads notify their
  // readers at any time (a remote site on every response).
  ReadCloseAll();
  CZvReportLoaderClient::Unlink(nullptr);
}

int CZvReportRemoteClientEx::Create(unsigned port) {
  // The server's own Create would shut external access down (Destroy) to restart it.
  if (!IsStopped() || GetSocket() != INVALID_SOCKET) {
    CZvReportSocketServer::Destroy();
    // Every handle belonged to a connection that has just gone.
    CZvReportRemoteClient::ReadCloseAll();
  }
  return CZvReportSocketServer::Create(port);
}

int CZvReportRemoteClientEx::Send(CZvReportSocket* connection, const void* data, int length) {
  if (connection == nullptr) return -1;
  return connection->SendReportMessage(data, length);
}

int CZvReportRemoteClientEx::SendParts(CZvReportSocket* connection, const iovec* parts,
                                       int count) {
  if (connection == nullptr) return -1;
  return connection->SendReportMessage(parts, count);
}

int CZvReportRemoteClientEx::DispatchPacket(Connection* connection, const uint8_t* frame) {
  const uint8_t type = frame[4];
  const int length = static_cast<int>(zv::coding::GetU32(frame));
  const uint8_t* body = frame + zv::net::kFrameHeaderSize;
  if (CZvReportServerEvents* listener = m_listener.load())
    return listener->OnReportServerPacket(connection, type, body, length);
  if (type != zv::net::kFrameTypeReport) {
    static CZvLogLimiter limiter;
    limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteClientEx::DispatchPacket",
                "Unacceptable packet type <%d>", static_cast<int>(type));
    return 0;
  }
  return CZvReportRemoteClient::DispatchPacket(connection, body, length);
}

int CZvReportRemoteClientEx::DispatchConnect(Connection* connection, int connected,
                                             const sockaddr_in*) {
  if (CZvReportServerEvents* listener = m_listener.load())
    return listener->OnReportServerConnect(connection, connected);
  return CZvReportRemoteClient::DispatchConnect(connection, connected);
}

void CZvReportRemoteClientEx::ReadCloseAll() { Destroy(); }

int CZvReportRemoteClientEx::Destroy() {
  try {
    // No request may come in while the handles are closed: the server goes first.
    CZvReportSocketServer::Destroy();
    CZvReportRemoteClient::ReadCloseAll();
    m_listener.store(nullptr);
  } catch (...) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteClientEx::Destroy",
                   "Exception 0x%08X", kCxxExceptionCode);
  }
  return 1;
}
