#include "net/ZvReportSocketClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "foundation/Coding.h"
#include "net/NetTestPeers.h"
#include "support/LoopbackPort.h"
#include "support/LogCapture.h"

using zv::test::LogCapture;
using namespace zv::nettest;

TEST(ZvReportSocketClientThreads, ReconnectsWhenTheServerComesBackWithoutSpinning) {
  auto server = std::make_unique<RecordingServer>();
  ASSERT_EQ(1, server->Create(0));
  const unsigned port = server->GetLocalPort();
  RecordingClient client;
  ASSERT_EQ(1, client.Create(3, "127.0.0.1", port));
  ASSERT_TRUE(WaitFor([&] { return client.NoticeCount(1) == 1; }));

  server.reset();
  ASSERT_TRUE(WaitFor([&] { return client.NoticeCount(0) == 1; }));
  // The attempts after the drop are paced (1 s, 2 s, ...).
  ASSERT_TRUE(WaitFor([&] { return client.failures.load() >= 1; }));
  const int before = client.attempts.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the interval measured
  const int during = client.attempts.load() - before;
  EXPECT_GE(during, 1);
  EXPECT_LE(during, 4);

  server = std::make_unique<RecordingServer>();
  ASSERT_EQ(1, server->Create(port));
  ASSERT_TRUE(WaitFor([&] { return client.NoticeCount(1) == 2; }, 20000));
  const std::string body = Pattern(100, 3);
  ASSERT_LE(0, client.SendReportMessage(body.data(), static_cast<int>(body.size())));
  ASSERT_TRUE(WaitFor([&] { return client.Frames().size() == 1; }));
  EXPECT_EQ(MakeFrame(body), client.Frames()[0]);
  EXPECT_EQ((std::vector<int>{1, 0, 1}), client.Notices());
  EXPECT_EQ(3, client.lastCookie.load());
}

TEST(ZvReportSocketClientThreads, FramesQueuedBeforeAnyConnectionGoOutOnceConnected) {
  const unsigned port = FreePort();
  // Held while the client fails, so that neither another test's server nor the client's own
  // connection attempts (a socket may connect to itself on loopback) take the port first.
  auto held = std::make_unique<zv::test::HeldLoopbackPort>(static_cast<int>(port));
  ASSERT_TRUE(held->Held());
  RecordingClient client;
  client.SetRetryDelaysForTest(20, 100);
  ASSERT_EQ(1, client.Create(4, "127.0.0.1", port));
  ASSERT_TRUE(WaitFor([&] { return client.failures.load() >= 3; }));

  const std::string body = Pattern(700, 1);
  EXPECT_EQ(0, client.SendReportMessage(body.data(), static_cast<int>(body.size())));
  EXPECT_EQ(708, client.GetOutputCount());

  held.reset();
  RecordingServer server;
  ASSERT_EQ(1, server.Create(port));
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 1; }));
  EXPECT_EQ(MakeFrame(body), server.Frames()[0]);
  ASSERT_TRUE(WaitFor([&] { return client.Frames().size() == 1; }));  // the echo
  EXPECT_EQ((std::vector<int>{1}), client.Notices());
}

TEST(ZvReportSocketClientThreads, DestroyEndsTheThreadWhileItWaitsToRetry) {
  const unsigned port = FreePort();
  RecordingClient client;
  client.SetRetryDelaysForTest(60000, 60000);
  ASSERT_EQ(1, client.Create(5, "127.0.0.1", port));
  ASSERT_TRUE(WaitFor([&] { return client.failures.load() == 1; }));
  // The thread now waits a minute for its next attempt; a stop must end that wait. Stop
  // gives up (and Destroy returns 0) if the thread has not ended within 3 s.
  client.SetStopWaitForTest(3000);
  EXPECT_EQ(1, client.Destroy());
  EXPECT_EQ(1, client.IsStopped());
  EXPECT_EQ(CZvSocket::INVALID_SOCKET, client.GetSocket());
  EXPECT_EQ(1, client.attempts.load());
  EXPECT_TRUE(client.Notices().empty());
}

namespace {

// A plain listening socket on 127.0.0.1 that the test accepts from by hand.
class RawListener {
 public:
  RawListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof a;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, SOMAXCONN) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~RawListener() { close(m_fd); }
  unsigned Port() const { return m_port; }

  // Accepts for ms milliseconds, handing each new descriptor to onAccept; the count.
  template <class F>
  int AcceptFor(int ms, F onAccept) {
    int accepted = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept(m_fd, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted;
      onAccept(fd);
    }
    return accepted;
  }

 private:
  int m_fd = -1;
  unsigned m_port = 0;
};

}  // namespace

TEST(ZvReportSocketClientThreads, APeerThatBreaksTheFramingIsReconnectedToAtAPace) {
  LogCapture capture;
  RawListener listener;
  ASSERT_NE(0u, listener.Port());
  RecordingClient client;
  client.SetRetryDelaysForTest(300, 300);
  ASSERT_EQ(1, client.Create(6, "127.0.0.1", listener.Port()));
  // Every accepted connection gets a header with length 3.
  std::vector<int> peers;
  const int accepted = listener.AcceptFor(1500, [&](int fd) {
    const char header[8] = {3, 0, 0, 0, 1, 0, 0, 0};
    send(fd, header, sizeof header, MSG_NOSIGNAL);
    peers.push_back(fd);
  });
  EXPECT_GE(accepted, 2);
  EXPECT_LE(accepted, 7);  // 1.5 s at one attempt per 300 ms, not a storm
  EXPECT_TRUE(client.Frames().empty());
  // The last connection may have been accepted just before its connect was reported.
  EXPECT_TRUE(WaitFor([&] { return client.NoticeCount(1) >= accepted; }));
  EXPECT_EQ(1, client.Destroy());
  for (int fd : peers) close(fd);
}

TEST(ZvReportSocketClientThreads, APortThatAcceptsAndClosesAtOnceIsRetriedAtAPace) {
  RawListener listener;
  ASSERT_NE(0u, listener.Port());
  RecordingClient client;
  client.SetRetryDelaysForTest(100, 400);
  ASSERT_EQ(1, client.Create(7, "127.0.0.1", listener.Port()));
  // Over 1.5 s: attempts at 0, 0.1, 0.3, 0.7, 1.1 and 1.5 s, not one per round trip.
  const int accepted = listener.AcceptFor(1500, [](int fd) { close(fd); });
  EXPECT_GE(accepted, 3);
  EXPECT_LE(accepted, 8);
  EXPECT_TRUE(client.Frames().empty());
  EXPECT_EQ(1, client.Destroy());
}

namespace {

// Counts the rounds in which its retry timer was due or pending.
class TimedClient : public RecordingClient {
 public:
  std::atomic<int> timerRounds{0};

 protected:
  void OnTimer() override {
    ++timerRounds;
    RecordingClient::OnTimer();
  }
};

}  // namespace

TEST(ZvReportSocketClientThreads, AHostThatCannotBeResolvedIsRetriedAtAPace) {
  for (const char* host : {"nonexistent.invalid", ""}) {
    LogCapture capture;
    TimedClient client;
    client.SetRetryDelaysForTest(10, 20);
    EXPECT_EQ(1, client.Create(1, host, 3000)) << host;
    EXPECT_EQ(0, client.IsStopped()) << host;
    // The thread keeps a retry timer: attempt after attempt fails the same way.
    EXPECT_TRUE(WaitFor([&] { return client.timerRounds.load() >= 5; })) << host;
    EXPECT_EQ(EINVAL, client.GetLastError()) << host;
    EXPECT_EQ(1, client.Destroy());
    EXPECT_TRUE(client.Notices().empty());
    EXPECT_EQ(1, capture.Count("Host <" + std::string(host) + "> can't be resolved, retrying"))
        << host;
  }
}
