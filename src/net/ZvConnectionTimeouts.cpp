/*
 * Keeps three start times, for the last receipt, the incomplete frame and the accept, and derives
 * both the wait and the expiry from them. Start must come first; until then receipts are ignored
 * and nothing falls due.
 */
#include "net/ZvConnectionTimeouts.h"

void CZvConnectionTimeouts::Start(int64_t nowMs, int idleMs, int frameMs, int firstFrameMs) {
  m_idleMs = idleMs;
  m_frameMs = frameMs;
  m_firstFrameMs = firstFrameMs;
  m_lastReceiveMs = nowMs;
  m_frameStartMs = -1;
  m_acceptMs = nowMs;
}

void CZvConnectionTimeouts::OnReceived(int64_t nowMs, bool partialFrame, bool frameCompleted) {
  if (m_lastReceiveMs < 0) return;
  m_lastReceiveMs = nowMs;
  if (frameCompleted) m_acceptMs = -1;
  if (!partialFrame) {
    m_frameStartMs = -1;
  } else if (m_frameStartMs < 0 || frameCompleted) {
    m_frameStartMs = nowMs;
  }
}

int CZvConnectionTimeouts::DelayMs(int64_t nowMs) const {
  if (m_lastReceiveMs < 0) return -1;
  int64_t due = m_lastReceiveMs + m_idleMs;
  if (m_frameStartMs >= 0 && m_frameStartMs + m_frameMs < due) due = m_frameStartMs + m_frameMs;
  if (m_acceptMs >= 0 && m_acceptMs + m_firstFrameMs < due) due = m_acceptMs + m_firstFrameMs;
  if (due <= nowMs) return 0;
  const int64_t delay = due - nowMs;
  // Caps the wait at the largest int, so the narrowing cannot overflow.
  return delay > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(delay);
}

CZvConnectionTimeouts::Expiry CZvConnectionTimeouts::Expired(int64_t nowMs) const {
  if (m_lastReceiveMs < 0) return kNone;
  if (nowMs - m_lastReceiveMs >= m_idleMs) return kIdle;
  if (m_acceptMs >= 0 && nowMs - m_acceptMs >= m_firstFrameMs) return kFirstFrame;
  if (m_frameStartMs >= 0 && nowMs - m_frameStartMs >= m_frameMs) return kFrame;
  return kNone;
}
