// CZvConnectWait: how long a remote site that is not connected is waited for. From the
// provider's start until the site connects, and again from each drop of its connection until
// it is back, for as long as the wait lasts, the cache is not taken as all there is: a relay
// asked for a site it is still connecting to (or reconnecting to: a serving station closes an
// idle connection, and the site is back within a second) answers "more" rather than
// "nothing". Once the wait has passed without a connection the site is out of reach: its
// cache answers, and a read that comes to the end of what the cache holds fails instead of
// taking that for the end of the data.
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
  void OnConnected() {
    m_hasConnected = true;
    m_connected = true;
  }
  // The connection dropped at nowMs: the site is waited for again (a notice that finds it
  // unconnected changes nothing).
  void OnDisconnected(int64_t nowMs) {
    if (m_connected) m_startMs = nowMs;
    m_connected = false;
  }

  // The site is no longer waited for, connected or not: its cache answers alone from now on
  // (a reader's deadline passed while a connected site did not answer).
  void GiveUp() { m_givenUp = true; }
  bool IsGivenUp() const { return m_givenUp; }

  bool HasConnected() const { return m_hasConnected; }
  // The wait since the start or the last drop has passed (whether or not the site is back).
  bool HasPassed(int64_t nowMs) const { return nowMs - m_startMs >= m_waitMs; }
  // The site is not connected and still waited for.
  bool IsWaiting(int64_t nowMs) const { return !m_connected && !HasPassed(nowMs); }
  // The site is not connected and no longer waited for, or given up: its cache answers alone.
  bool IsOutOfReach(int64_t nowMs) const {
    return m_givenUp || (!m_connected && HasPassed(nowMs));
  }

 private:
  int64_t m_startMs = 0;
  int64_t m_waitMs = kDefaultWaitMs;
  bool m_hasConnected = false;
  bool m_connected = false;
  bool m_givenUp = false;
};
