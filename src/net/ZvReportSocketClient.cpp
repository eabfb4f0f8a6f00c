#include "net/ZvReportSocketClient.h"

#include <sys/socket.h>

#include <cerrno>

#include "foundation/ZvLogLimiter.h"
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
  m_retryAtMs.store(-1);
  m_retryDelayMs = m_firstRetryDelayMs;
  m_connectedAtMs = -1;
  m_failureLogged = false;
  // Responses run up to 1 MiB: the first one must not wait for the buffer's pages.
  CommitInputBuffer();
  if (CZvSocketClient<CZvReportSocket>::Create(cookie, host, port)) return 1;
  // No socket, no thread: nothing can retry.
  if (IsStopped() || GetSocket() == INVALID_SOCKET) return 0;
  // The socket and its thread are there, only the attempt could not start: a failed attempt.
  LogFailedStart("CZvReportSocketClient::Create");
  ScheduleRetry();
  WakeUp();  // the thread learns of its timer
  return 1;
}

void CZvReportSocketClient::SetRetryDelaysForTest(int firstMs, int maxMs) {
  m_firstRetryDelayMs = firstMs;
  m_maxRetryDelayMs = maxMs;
  m_retryDelayMs = firstMs;
}

void CZvReportSocketClient::OnConnect(int error) {
  CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvReportSocketClient::OnConnect", "%d", error);
  if (error == 0) {
    m_connectedAtMs = NowMs();
    m_failureLogged = false;
    DispatchConnect(m_cookie, 1);
    return;
  }
  ScheduleRetry();
}

void CZvReportSocketClient::OnClose(int error) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketClient::OnClose", "%d", error);
  // A connection that stayed up long enough was a good one: the pace starts again.
  if (m_connectedAtMs >= 0 && NowMs() - m_connectedAtMs >= m_maxRetryDelayMs)
    m_retryDelayMs = m_firstRetryDelayMs;
  m_connectedAtMs = -1;
  // Queued output and a partial frame belong to the old connection.
  CZvReportSocket::OnClose(error);
  DispatchConnect(m_cookie, 0);
  ScheduleRetry();
}

int CZvReportSocketClient::Dispatch(const uint8_t* frame) {
  m_retryDelayMs = m_firstRetryDelayMs;  // the site answers: its next drop is retried soon
  return DispatchPacket(m_cookie, frame);
}

int CZvReportSocketClient::Destroy() {
  m_closing.store(1);
  m_retryAtMs.store(-1);
  return Close();
}

int CZvReportSocketClient::Reconnect() {
  CloseHandle();
  if (!CZvSocket::Create(0, SOCK_STREAM, FD_ALL_EVENTS, nullptr)) return 0;
  if (Connect(m_host, m_port)) return 1;
  return GetLastError() == EINPROGRESS ? 1 : 0;
}

void CZvReportSocketClient::ScheduleRetry() {
  if (m_closing.load()) return;
  const int64_t at = NowMs() + m_retryDelayMs;
  m_retryDelayMs = m_retryDelayMs * 2 < m_maxRetryDelayMs ? m_retryDelayMs * 2 : m_maxRetryDelayMs;
  m_retryAtMs.store(at);
}

int CZvReportSocketClient::GetTimerDelayMs() {
  const int64_t at = m_retryAtMs.load();
  if (at < 0) return -1;
  const int64_t delay = at - NowMs();
  return delay <= 0 ? 0 : static_cast<int>(delay);
}

void CZvReportSocketClient::OnTimer() {
  const int64_t at = m_retryAtMs.load();
  if (at < 0 || NowMs() < at) return;
  m_retryAtMs.store(-1);
  if (m_closing.load()) return;
  if (Reconnect()) return;  // FD_CONNECT tells how it ends
  LogFailedStart("CZvReportSocketClient::OnConnect");
  ScheduleRetry();
}

void CZvReportSocketClient::LogFailedStart(const char* function) {
  if (m_failureLogged) return;
  m_failureLogged = true;
  if (GetLastError() == EINVAL) {
    static CZvLogLimiter limiter;
    limiter.Log(LOG_ALWAYS, LOG_ERROR, this, function,
                "Host <%s> can't be resolved, retrying (port %u)", m_host, m_port);
  } else {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function,
                   "CZvSocketClient<CZvReportSocket>::Create failed");
  }
}
