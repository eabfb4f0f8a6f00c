// Which cached recording sessions of a remote station may still change, and how long a
// refresh of one stays fresh.
//
// A session may still change while it is the station's newest: it may still be recording, so
// events are appended and events already cached gain picture numbers. Once a newer session
// exists the station never writes the older one again (a session folder is not written once a
// newer session has begun), so an older session is served from the cache as it was fetched.
// The rule reads the cached lists: a session may still change unless the cache lists a newer
// date for its site (date.dat) or a newer session on its date (the date's time.dat). A session
// whose lists were never fetched counts as newest, which costs at most a few requests while the
// site is connected. Wall-clock dates ("today", "yesterday") are not used: the two stations'
// clocks need not agree, and a station that has been off for a week still has a newest session.
// The decision is made when a handle is opened.
//
// CZvFreshRange is what a handle on such a session last fetched again: the records it holds
// from the station itself (start to end, and whether the station had nothing beyond) and when.
// For kFreshMs after a refresh, reads inside that range are answered from the cache; after
// that they ask the station again. A plain value inside a handle's remote info, guarded by the
// remote provider's lock. Times are milliseconds of the provider's monotonic clock.
#pragma once

#include <cstdint>

#include "remote/RemoteCacheLayout.h"

class CZvLiveSession {
 public:
  // For a handle on a recording session (its site path and stamp): true when the cached lists
  // name no newer session of its site. Reads two small list files.
  static bool MayStillChange(const CZvRemoteCacheLayout& cache, const HandleInfo& record);
};

class CZvFreshRange {
 public:
  static constexpr int64_t kFreshMs = 1000;

  // The station answered records start to start + n - 1; done: it has none after them. A
  // refresh that directly follows a fresh range extends it (and keeps its older time).
  void OnRefreshed(int64_t start, int64_t n, bool done, int64_t nowMs) {
    if (m_valid && start == m_end && nowMs - m_atMs < kFreshMs) {
      m_end = start + n;
      m_done = done;
      return;
    }
    m_valid = true;
    m_start = start;
    m_end = start + n;
    m_done = done;
    m_atMs = nowMs;
  }
  void Forget() { m_valid = false; }
  // A read of count records from position is answered by a refresh that is still fresh.
  bool Covers(int64_t position, int count, int64_t nowMs) const {
    if (!m_valid || nowMs - m_atMs >= kFreshMs || position < m_start) return false;
    return position + count <= m_end || (m_done && position <= m_end);
  }
  // The station had nothing beyond the refreshed records.
  bool Done() const { return m_done; }
  // Where the refreshed records end; -1 when nothing was refreshed.
  int64_t End() const { return m_valid ? m_end : -1; }

 private:
  bool m_valid = false;
  bool m_done = false;
  int64_t m_start = 0;
  int64_t m_end = 0;
  int64_t m_atMs = 0;
};
