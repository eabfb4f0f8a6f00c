// CZvConnectWait: how long a remote site that has not been reached yet is waited for. From the
// provider's start until the site's first connection, or until the wait has passed, the cache
// is not taken as all there is: a relay asked for a site it is still connecting to answers
// "more" rather than "nothing". Once the site has connected, or the wait has passed without a
// connection, an unconnected site is served from its cache alone.
//
// A plain value inside CZvReportRemoteProvider, guarded by its lock. Times are milliseconds of
// the provider's monotonic clock.
#pragma once

#include <cstdint>

class CZvConnectWait {
 public:
  static constexpr int64_t kDefaultWaitMs = 5000;

  void Start(int64_t nowMs) { m_startMs = nowMs; }
  void SetWait(int64_t waitMs) { m_waitMs = waitMs < 0 ? 0 : waitMs; }
  void OnConnected() { m_hasConnected = true; }

  bool HasConnected() const { return m_hasConnected; }
  bool HasPassed(int64_t nowMs) const { return nowMs - m_startMs >= m_waitMs; }
  // Still waiting for the first connection.
  bool IsWaiting(int64_t nowMs) const { return !m_hasConnected && !HasPassed(nowMs); }

 private:
  int64_t m_startMs = 0;
  int64_t m_waitMs = kDefaultWaitMs;
  bool m_hasConnected = false;
};
