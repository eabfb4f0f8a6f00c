#include "net/ZvReportSocketClient.h"

#include <sys/socket.h>

#include <cerrno>

#include "foundation/ZvLogger.h"

CZvReportSocketClient::CZvReportSocketClient() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketClient::CZvReportSocketClient", "");
}

CZvReportSocketClient::~CZvReportSocketClient() {
  Destroy();
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketClient::~CZvReportSocketClient", "");
}

int CZvReportSocketClient::Create(int cookie, const char* host, unsigned port) {
  if (!IsStopped() || GetSocket() != INVALID_SOCKET) Destroy();
  m_closing.store(0);
  m_retryDelayMs = m_firstRetryDelayMs;
  m_failureLogged = false;
  return CZvSocketClient<CZvReportSocket>::Create(cookie, host, port);
}

void CZvReportSocketClient::SetRetryDelaysForTest(int firstMs, int maxMs) {
  m_firstRetryDelayMs = firstMs;
  m_maxRetryDelayMs = maxMs;
  m_retryDelayMs = firstMs;
}

void CZvReportSocketClient::OnConnect(int error) {
  CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvReportSocketClient::OnConnect", "%d", error);
  if (error == 0) {
    m_retryDelayMs = m_firstRetryDelayMs;
    m_failureLogged = false;
    DispatchConnect(m_cookie, 1);
    return;
  }
  KeepConnecting(true);
}

void CZvReportSocketClient::OnClose(int error) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketClient::OnClose", "%d", error);
  // Queued output and a partial frame belong to the old connection.
  CZvReportSocket::OnClose(error);
  DispatchConnect(m_cookie, 0);
  // A peer that breaks the framing would otherwise be reconnected to at full speed.
  KeepConnecting(error == ECONNABORTED);
}

int CZvReportSocketClient::Dispatch(const uint8_t* frame) { return DispatchPacket(m_cookie, frame); }

int CZvReportSocketClient::Destroy() {
  m_closing.store(1);
  return Close();
}

int CZvReportSocketClient::Reconnect() {
  CloseHandle();
  if (!CZvSocket::Create(0, SOCK_STREAM, FD_ALL_EVENTS, nullptr)) return 0;
  if (Connect(m_host, m_port)) return 1;
  return GetLastError() == EINPROGRESS ? 1 : 0;
}

void CZvReportSocketClient::KeepConnecting(bool paced) {
  zv::platform::Event* stop = GetStopEvent();
  while (!m_closing.load()) {
    if (paced) {
      // Called outside the socket's thread (no stop event to wait on): one attempt only.
      if (stop == nullptr) return;
      if (stop->Wait(m_retryDelayMs)) return;  // stopping
      if (m_closing.load()) return;
      m_retryDelayMs = m_retryDelayMs * 2 < m_maxRetryDelayMs ? m_retryDelayMs * 2
                                                               : m_maxRetryDelayMs;
    }
    if (Reconnect()) {
      m_failureLogged = false;
      return;
    }
    // The attempt failed at once (no socket, unknown host...): log the first of a series and
    // try again after the next delay.
    if (!m_failureLogged) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocketClient::OnConnect",
                     "CZvSocketClient<CZvReportSocket>::Create failed");
      m_failureLogged = true;
    }
    if (stop == nullptr) return;
    paced = true;
  }
}
