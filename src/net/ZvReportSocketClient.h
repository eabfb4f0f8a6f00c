// CZvReportSocketClient: the report client socket of a reading station, one per remote
// site. It connects to the site and keeps connecting for as long as it lives: after a
// connection drops, the first new attempt starts at once; after an attempt fails, the next
// waits 1 s, then 2, 4, 8 and at most 10 s (reset by a successful connection), waiting on
// the stop event so that Destroy stays prompt. A connection this side closed because the
// peer broke the framing counts as a failed attempt. Host names are resolved on every
// attempt. Frames go to DispatchPacket with the cookie; DispatchConnect(cookie, 1) follows
// each successful connection and DispatchConnect(cookie, 0) each drop.
//
// Owned by the remote-site wrapper, which implements DispatchPacket and DispatchConnect and
// calls Destroy in its destructor. Create and Destroy run on the owner's controlling thread;
// the handlers, the retries and the owner's Dispatch* calls on the socket's own thread; the
// closing flag is atomic.
#pragma once

#include <atomic>

#include "net/ZvReportSocket.h"
#include "net/ZvSocketClient.h"

class CZvReportSocketClient : public CZvSocketClient<CZvReportSocket> {
 public:
  static constexpr int kFirstRetryDelayMs = 1000;
  static constexpr int kMaxRetryDelayMs = 10000;

  CZvReportSocketClient();
  ~CZvReportSocketClient() override;

  // As the template's Create; clears the closing flag and the retry pace first.
  int Create(int cookie, const char* host, unsigned port);

  void OnConnect(int error) override;
  void OnClose(int error) override;
  int Dispatch(const uint8_t* frame) override;
  // Sets closing (nothing reconnects any more), then closes.
  int Destroy() override;

  int IsClosing() const { return m_closing.load(); }
  // For tests: the retry pace (defaults kFirstRetryDelayMs and kMaxRetryDelayMs).
  void SetRetryDelaysForTest(int firstMs, int maxMs);

 private:
  // One attempt on a new socket: 1 when it is under way.
  int Reconnect();
  // Attempts until one is under way, the client is closing or the thread is told to stop;
  // paced: wait the retry delay before the first of them.
  void KeepConnecting(bool paced);

  std::atomic<int> m_closing{0};
  // Socket thread only (and Create before the thread starts).
  int m_firstRetryDelayMs = kFirstRetryDelayMs;
  int m_maxRetryDelayMs = kMaxRetryDelayMs;
  int m_retryDelayMs = kFirstRetryDelayMs;
  bool m_failureLogged = false;
};
