#include "library/ZvReportRemoteProviderEx.h"

#include "foundation/Coding.h"
#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"
#include "net/ReportProtocol.h"

CZvReportRemoteProviderEx::CZvReportRemoteProviderEx() = default;

CZvReportRemoteProviderEx::~CZvReportRemoteProviderEx() {
  // Readers go first, so that none calls in while the site shuts down.
  ClientLink::Unlink(nullptr);
  Destroy();
}

int CZvReportRemoteProviderEx::Create(int cookie, const char* host, unsigned port) {
  // The socket's own Create would shut the whole site down (Destroy) to restart it: stop only
  // the socket, and let the provider forget that connection.
  if (!IsStopped() || GetSocket() != INVALID_SOCKET) {
    CZvReportSocketClient::Destroy();
    ForgetSocket();
  }
  return CZvReportSocketClient::Create(cookie, host, port);
}

int CZvReportRemoteProviderEx::Send(const void* body, int length) {
  return SendReportMessage(body, length) < 0 ? 0 : 1;
}

int CZvReportRemoteProviderEx::DispatchPacket(int cookie, const uint8_t* frame) {
  const uint8_t type = frame[4];
  const int length = static_cast<int>(zv::coding::GetU32(frame));
  const uint8_t* body = frame + zv::net::kFrameHeaderSize;
  if (CZvReportClientEvents* listener = m_listener.load())
    return listener->OnReportClientPacket(cookie, type, body, length);
  if (type != zv::net::kFrameTypeReport) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProviderEx::DispatchPacket",
                   "Unacceptable packet type <%d>", static_cast<int>(type));
    return 0;
  }
  return CZvReportRemoteProvider::DispatchPacket(body, length);
}

int CZvReportRemoteProviderEx::DispatchConnect(int cookie, int connected) {
  if (!connected) NoteConnection(false);
  int result;
  if (CZvReportClientEvents* listener = m_listener.load())
    result = listener->OnReportClientConnect(cookie, connected);
  else
    result = CZvReportRemoteProvider::DispatchConnect(connected);
  if (connected) NoteConnection(true);
  if (!connected) {
    // The provider has forgotten the request in flight and sends nothing until the next
    // connect notice; a request it queued just before is dropped here with the rest of the
    // old connection's output (this runs on the socket thread, inside the close handling).
    CZvReportSocket::OnClose(0);
  }
  return result;
}

void CZvReportRemoteProviderEx::NoteConnection(bool connected) {
  // Counted before the flag shows it. Never on two threads at once: the socket thread, or the
  // owner's once that thread has stopped.
  if (m_siteConnected.load() != connected) {
    CZvMetrics& metrics = CZvMetrics::Process();
    CZvMetrics::Add(metrics.remoteSitesConnected, connected ? 1 : -1);
    if (connected && m_everConnected) CZvMetrics::Add(metrics.remoteReconnects);
    m_everConnected = m_everConnected || connected;
  }
  m_siteConnected.store(connected);
  m_connectionChanges.fetch_add(1);
}

void CZvReportRemoteProviderEx::ForgetSocket() {
  NoteConnection(false);
  CZvReportRemoteProvider::DispatchConnect(0);
  CZvReportSocket::OnClose(0);  // the socket thread is stopped: nothing races this
}

void CZvReportRemoteProviderEx::ReadCloseAll() { Destroy(); }

int CZvReportRemoteProviderEx::Destroy() {
  try {
    CZvReportRemoteProvider::ReadCloseAll();
    CZvReportSocketClient::Destroy();
    // The thread has stopped: handles whose Close went unanswered are released now.
    ForgetSocket();
    m_listener.store(nullptr);
  } catch (...) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProviderEx::Destroy",
                   "Exception 0x%08X", kCxxExceptionCode);
  }
  return 1;
}
