// CZvRepeatPacer: the pace of the repeats of one remote handle's request. A response that says
// "more" but brings nothing (a relay whose own site has not answered yet) is not asked again at
// once: the next request waits 50 ms, then twice as long after each further empty answer, up to
// 2 s. Any response that brings records resets it, so that a transfer under way runs at full
// speed. It only keeps the due time; nothing waits: the owner asks IsDue before it sends and
// sends on a later call (a read or a response) once the time has come.
//
// A plain value inside a handle's remote info (HandleRemoteInfo), guarded by the remote
// provider's lock like the rest of it. Times are milliseconds of the provider's monotonic clock.
#pragma once

#include <cstdint>

class CZvRepeatPacer {
 public:
  static constexpr int64_t kFirstDelayMs = 50;
  static constexpr int64_t kMostDelayMs = 2000;

  // A response brought records (true) or said "more" with none (false), at nowMs.
  void OnAnswer(bool broughtRecords, int64_t nowMs) {
    if (broughtRecords) {
      Reset();
      return;
    }
    m_delayMs = m_delayMs == 0 ? kFirstDelayMs
                               : (m_delayMs * 2 > kMostDelayMs ? kMostDelayMs : m_delayMs * 2);
    m_dueMs = nowMs + m_delayMs;
  }
  void Reset() {
    m_delayMs = 0;
    m_dueMs = 0;
  }
  // The next request may go out at nowMs.
  bool IsDue(int64_t nowMs) const { return m_delayMs == 0 || nowMs >= m_dueMs; }
  int64_t DelayMs() const { return m_delayMs; }

 private:
  int64_t m_delayMs = 0;  // 0: not paced
  int64_t m_dueMs = 0;
};
