// CZvReportSocketClient: the report client socket of a reading station, one per remote
// site. It connects to the site and keeps connecting for as long as it lives, at a pace:
// after an attempt fails, and after a connection closes, the next attempt waits 1 s, then 2,
// 4, 8 and at most 10 s. The pace starts again from 1 s once a connection has delivered a
// frame or stayed up for 10 s, so a port that accepts and closes at once is not hammered.
// The waits are poll time-outs of the socket's own thread (its timer), so Destroy stays
// prompt. A host that cannot be resolved (or an empty one) is a failed attempt like any
// other: Create still succeeds and the client retries at the pace, with a rate-limited log
// line naming the host. Host names are resolved on every attempt. Create also maps the
// input buffer's pages, so that the first large response is not read page fault by page
// fault. Frames go to DispatchPacket with the cookie; DispatchConnect(cookie, 1) follows each
// successful connection and DispatchConnect(cookie, 0) each drop.
//
// Owned by the remote-site wrapper, which implements DispatchPacket and DispatchConnect and
// calls Destroy in its destructor. Create and Destroy run on the owner's controlling thread;
// the handlers, the retries and the owner's Dispatch* calls on the socket's own thread. The
// closing flag and the time of the next attempt are atomic; the pace fields belong to the
// socket thread (Create writes them before it publishes the next attempt's time).
#pragma once

#include <atomic>
#include <cstdint>

#include "net/ZvReportSocket.h"
#include "net/ZvSocketClient.h"

class CZvReportSocketClient : public CZvSocketClient<CZvReportSocket> {
 public:
  static constexpr int kFirstRetryDelayMs = 1000;
  static constexpr int kMaxRetryDelayMs = 10000;

  CZvReportSocketClient();
  ~CZvReportSocketClient() override;

  // As the template's Create; clears the closing flag and the retry pace first. An attempt
  // that cannot start (an unknown host) is retried at the pace and still gives 1; 0 only when
  // no socket can be made.
  int Create(int cookie, const char* host, unsigned port);

  void OnConnect(int error) override;
  void OnClose(int error) override;
  int Dispatch(const uint8_t* frame) override;
  // Sets closing (nothing reconnects any more), then closes.
  int Destroy() override;

  int IsClosing() const { return m_closing.load(); }
  // For tests: the retry pace (defaults kFirstRetryDelayMs and kMaxRetryDelayMs); a
  // connection counts as stable after maxMs.
  void SetRetryDelaysForTest(int firstMs, int maxMs);

 protected:
  int GetTimerDelayMs() override;
  void OnTimer() override;

 private:
  // One attempt on a new socket: 1 when it is under way.
  int Reconnect();
  // The attempt just made has failed: schedules the next one after the current delay, which
  // then grows.
  void ScheduleRetry();
  // Logs an attempt that could not start (once per series of failures).
  void LogFailedStart(const char* function);

  std::atomic<int> m_closing{0};
  std::atomic<int64_t> m_retryAtMs{-1};  // monotonic time of the next attempt; -1: none
  // Socket thread only (and Create before it publishes m_retryAtMs).
  int m_firstRetryDelayMs = kFirstRetryDelayMs;
  int m_maxRetryDelayMs = kMaxRetryDelayMs;
  int m_retryDelayMs = kFirstRetryDelayMs;
  int64_t m_connectedAtMs = -1;
  bool m_failureLogged = false;
};
