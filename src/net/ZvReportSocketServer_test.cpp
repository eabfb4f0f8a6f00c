#include "net/ZvReportSocketServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "foundation/ZvMetrics.h"
#include "net/NetTestPeers.h"
#include "support/LogCapture.h"
#include "support/RemoteStations.h"

using zv::test::LogCapture;
using zv::test::RawReportPeer;
using namespace zv::nettest;

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

std::string BadHeader(uint32_t length) {
  std::string h(8, '\0');
  zv::coding::PutU32(reinterpret_cast<uint8_t*>(h.data()), length);
  h[4] = 1;
  return h;
}

// The entries of one connection, in order, as kinds (1 connected, 2 frame, 0 disconnected).
std::vector<int> KindsOf(RecordingServer& server, CZvReportSocketServer::Connection* c) {
  std::vector<int> kinds;
  for (const auto& e : server.Entries())
    if (e.connection == c) kinds.push_back(e.kind);
  return kinds;
}

}  // namespace

TEST(ZvReportSocketServerThreads, FramesAndNoticesFlowAndEveryThreadEnds) {
  {
    // The runtime may start helper threads of its own with the first thread: count after.
    RecordingServer warmUp;
    ASSERT_EQ(1, warmUp.Create(0));
  }
  const int baseline = ThreadCount();
  {
    RecordingServer server;
    ASSERT_EQ(1, server.Create(0));
    const unsigned port = server.GetLocalPort();
    ASSERT_NE(0u, port);
    RecordingClient a, b;
    ASSERT_EQ(1, a.Create(1, "127.0.0.1", port));
    ASSERT_EQ(1, b.Create(2, "localhost", port));  // a name, resolved by the attempt
    ASSERT_TRUE(WaitFor([&] { return a.NoticeCount(1) == 1 && b.NoticeCount(1) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return server.Count(1) == 2; }));
    for (const auto& e : server.Entries()) EXPECT_EQ(kLoopback, e.peer);

    std::vector<std::string> fromA, fromB;
    for (int i = 0; i < 3; ++i) fromA.push_back(MakeFrame(Pattern(static_cast<size_t>(10 + i), i)));
    for (int i = 0; i < 2; ++i) fromB.push_back(MakeFrame(Pattern(5000, 50 + i)));
    for (const auto& f : fromA) ASSERT_LE(0, a.SendReportMessage(f.data() + 8, static_cast<int>(f.size() - 8)));
    for (const auto& f : fromB) ASSERT_LE(0, b.SendReportMessage(f.data() + 8, static_cast<int>(f.size() - 8)));
    ASSERT_TRUE(WaitFor([&] { return a.Frames().size() == 3 && b.Frames().size() == 2; }));
    EXPECT_EQ(fromA, a.Frames());
    EXPECT_EQ(fromB, b.Frames());
    EXPECT_EQ(1, a.lastCookie.load());
    EXPECT_EQ(2, b.lastCookie.load());

    // A client that goes is reported disconnected with the address it came from, then reaped.
    CZvReportSocketServer::Connection* connectionOfA = nullptr;
    for (const auto& e : server.Entries())
      if (e.kind == 2 && e.frame == fromA[0]) connectionOfA = e.connection;
    ASSERT_NE(nullptr, connectionOfA);
    EXPECT_EQ(1, a.Destroy());
    ASSERT_TRUE(WaitFor([&] { return server.Count(0) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 1; }));
    EXPECT_EQ((std::vector<int>{1, 2, 2, 2, 0}), KindsOf(server, connectionOfA));
    for (const auto& e : server.Entries()) {
      if (e.kind == 0) {
        EXPECT_EQ(kLoopback, e.peer);
      }
    }

    // The server keeps accepting.
    RecordingClient c;
    ASSERT_EQ(1, c.Create(3, "127.0.0.1", port));
    ASSERT_TRUE(WaitFor([&] { return server.Count(1) == 3; }));
    EXPECT_EQ(1, server.Destroy());
    EXPECT_EQ(0, server.GetConnectionCount());
  }
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == baseline; })) << ThreadCount();
}

TEST(ZvReportSocketServerThreads, ABadFrameLengthClosesOnlyThatConnection) {
  for (uint32_t length : {3u, 2u * 1048576u}) {
    SCOPED_TRACE(length);
    LogCapture capture;  // outlives every socket thread of this block
    {
      RecordingServer server;
      ASSERT_EQ(1, server.Create(0));
      RecordingClient good;
      ASSERT_EQ(1, good.Create(1, "127.0.0.1", server.GetLocalPort()));
      ASSERT_TRUE(WaitFor([&] { return good.NoticeCount(1) == 1; }));

      RawPeer bad(server.GetLocalPort());
      ASSERT_TRUE(bad.IsConnected());
      ASSERT_TRUE(bad.SendAll(MakeFrame("fine") + BadHeader(length) + Pattern(100, 1)));
      EXPECT_TRUE(bad.WaitForClose());
      ASSERT_TRUE(WaitFor([&] { return server.Count(0) == 1; }));
      ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 1; }));
      EXPECT_EQ(1, server.Count(2));  // "fine", then nothing of the bad frame

      // The other connection is still served.
      const std::string body = Pattern(40, 9);
      ASSERT_LE(0, good.SendReportMessage(body.data(), static_cast<int>(body.size())));
      ASSERT_TRUE(WaitFor([&] { return good.Frames().size() == 1; }));
      EXPECT_EQ(MakeFrame(body), good.Frames()[0]);
      EXPECT_EQ(0, good.NoticeCount(0));
    }
    EXPECT_EQ(1, capture.Count("is out of range [8..1048576], connection closed"));
  }
}

TEST(ZvReportSocketServerThreads, FramesSentJustBeforeACloseArriveBeforeTheDisconnect) {
  RecordingServer server;
  server.echo = false;
  ASSERT_EQ(1, server.Create(0));
  for (int round = 0; round < 20; ++round) {
    RawPeer peer(server.GetLocalPort());
    ASSERT_TRUE(peer.IsConnected());
    ASSERT_TRUE(peer.SendAll(MakeFrame("one") + MakeFrame(Pattern(3000, round)) + MakeFrame("")));
    peer.Close();
    ASSERT_TRUE(WaitFor([&] { return server.Count(0) == round + 1; }));
  }
  // Every connection: connected, its three frames, disconnected.
  std::vector<CZvReportSocketServer::Connection*> seen;
  for (const auto& e : server.Entries())
    if (e.kind == 1) seen.push_back(e.connection);
  ASSERT_EQ(20u, seen.size());
  int complete = 0;
  std::vector<int> order;
  for (const auto& e : server.Entries()) order.push_back(e.kind);
  for (size_t i = 0; i + 4 < order.size(); ++i) {
    if (order[i] == 1 && order[i + 1] == 2 && order[i + 2] == 2 && order[i + 3] == 2 &&
        order[i + 4] == 0)
      ++complete;
  }
  EXPECT_EQ(20, complete);
}

TEST(ZvReportSocketServerThreads, UrgentDataIsReportedOnceAndLeavesTheStreamIntact) {
  ServerWithRawPeer both;
  ASSERT_TRUE(both.Start());
  RecordingServer& server = both.server;
  RawPeer& peer = *both.peer;
  ASSERT_TRUE(peer.SendAll("!", MSG_OOB));
  ASSERT_TRUE(WaitFor([&] { return server.outOfBand.load() == 1; }));
  const std::string frame = MakeFrame(Pattern(20, 4));
  ASSERT_TRUE(peer.SendAll(frame));
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 1; }));
  EXPECT_EQ(frame, server.Frames()[0]);
  EXPECT_EQ(1, server.outOfBand.load());
}

TEST(ZvReportSocketServerThreads, CreateFailsOnAPortInUse) {
  RecordingServer first;
  ASSERT_EQ(1, first.Create(0));
  RecordingServer second;
  EXPECT_EQ(0, second.Create(first.GetLocalPort()));
  EXPECT_EQ(1, second.IsStopped());
}

namespace {

// Sends body on peer and expects it back (the recording server echoes).
void ExpectEcho(RawReportPeer& peer, const std::string& body) {
  ASSERT_TRUE(peer.SendFrame(body));
  std::string echoed;
  ASSERT_TRUE(peer.ReceiveBody(&echoed));
  EXPECT_EQ(body, echoed);
}

// Connects n peers to the server, the i-th from the address from(i), into *peers; once the
// server has them all, one more from `extra` is taken by the system and closed by the server
// at once.
void FillThenExpectRefusal(RecordingServer& server, int n, std::string (*from)(int),
                           const char* extra, std::vector<std::unique_ptr<RawReportPeer>>* peers) {
  const unsigned port = server.GetLocalPort();
  for (int i = 0; i < n; ++i) {
    peers->push_back(std::make_unique<RawReportPeer>(port, from(i).c_str()));
    ASSERT_TRUE(peers->back()->IsConnected()) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return server.Count(1) == n; }));
  RawReportPeer refused(port, extra);
  ASSERT_TRUE(refused.IsConnected());
  EXPECT_TRUE(refused.WaitForClose());
  EXPECT_EQ(n, server.Count(1));
}

}  // namespace

TEST(ZvReportSocketServerThreads, APeerBeyondTheConnectionLimitIsClosedAtOnce) {
  LogCapture capture;
  RecordingServer server;
  ASSERT_EQ(64, server.GetMaxConnections());
  ASSERT_EQ(1, server.Create(0));
  const unsigned port = server.GetLocalPort();
  // Eight addresses with eight peers each: no address exceeds its share.
  std::vector<std::unique_ptr<RawReportPeer>> peers;
  ASSERT_NO_FATAL_FAILURE(FillThenExpectRefusal(
      server, 64, [](int i) { return "127.0.0." + std::to_string(10 + i / 8); }, "127.0.0.30",
      &peers));
  EXPECT_TRUE(WaitFor([&] { return capture.Count("refused: 64 connections are open") == 1; }));
  ExpectEcho(*peers.front(), Pattern(300, 1));
  ExpectEcho(*peers.back(), Pattern(300, 2));

  // One leaves: a newcomer is served.
  peers[5].reset();
  ASSERT_TRUE(WaitFor([&] { return server.Count(0) == 1; }));
  RawReportPeer late(port);
  ExpectEcho(late, Pattern(100, 3));
  EXPECT_EQ(65, server.Count(1));
}

TEST(ZvReportSocketServerThreads, APeerBeyondItsAddressShareIsClosedAtAccept) {
  LogCapture capture;
  RecordingServer server;
  ASSERT_EQ(8, server.GetMaxPerAddress());
  server.SetMaxPerAddress(3);
  ASSERT_EQ(1, server.Create(0));
  const unsigned port = server.GetLocalPort();
  std::vector<std::unique_ptr<RawReportPeer>> peers;
  ASSERT_NO_FATAL_FAILURE(FillThenExpectRefusal(
      server, 3, [](int) { return std::string("127.0.0.3"); }, "127.0.0.3", &peers));
  EXPECT_TRUE(WaitFor([&] {
    return capture.Count(
               "Connection from 127.0.0.3 refused: 3 connections from that address are open") ==
           1;
  }));

  // Another address is served; so is the first again once one of its peers has gone.
  RawReportPeer other(port, "127.0.0.4");
  ExpectEcho(other, Pattern(100, 1));
  peers[0].reset();
  ASSERT_TRUE(WaitFor([&] { return server.Count(0) == 1; }));
  RawReportPeer again(port, "127.0.0.3");
  ExpectEcho(again, Pattern(100, 2));

  // 0: no bound per address.
  server.SetMaxPerAddress(0);
  RawReportPeer fourth(port, "127.0.0.3");
  ExpectEcho(fourth, Pattern(100, 3));
  ExpectEcho(*peers[1], Pattern(100, 4));
}

TEST(ZvReportSocketServerThreads, APeerOutsideTheAllowedRangesIsClosedAtAccept) {
  LogCapture capture;
  RecordingServer server;
  CZvPeerFilter outside;
  ASSERT_TRUE(outside.Add("10.0.0.0/8"));
  server.SetPeerFilter(outside);
  server.SetBindAddress("127.0.0.1");
  ASSERT_EQ(1, server.Create(0));
  RawReportPeer refused(server.GetLocalPort());
  ASSERT_TRUE(refused.IsConnected());  // the system takes it; the server closes it
  EXPECT_TRUE(refused.WaitForClose());
  EXPECT_EQ(0, server.Count(1));
  EXPECT_TRUE(WaitFor([&] {
    return capture.Count("Connection from 127.0.0.1 refused: outside the allowed addresses") == 1;
  }));

  // The same peer inside a range is served.
  server.Destroy();
  CZvPeerFilter inside;
  ASSERT_TRUE(inside.Add("10.0.0.0/8"));
  ASSERT_TRUE(inside.Add("127.0.0.0/8"));
  server.SetPeerFilter(inside);
  ASSERT_EQ(1, server.Create(0));
  RawReportPeer served(server.GetLocalPort());
  ExpectEcho(served, Pattern(100, 4));
  EXPECT_EQ(1, server.Count(1));
}

// The process's counters follow the connections: open ones (until reaped), refusals by
// reason, and the bytes of the frames both ways. A peer may see its answer or its close just
// before the server counts it: those counts are waited for.
TEST(ZvReportSocketServerThreads, ConnectionsRefusalsAndBytesAreCounted) {
  CZvMetrics& m = CZvMetrics::Process();
  auto refused = [&m](CZvMetrics::Refusal why) {
    return CZvMetrics::Read(m.connectionsRefused[why]);
  };
  const int64_t open = CZvMetrics::Read(m.connectionsOpen);
  const uint64_t limit = refused(CZvMetrics::kRefusedLimit);
  const uint64_t share = refused(CZvMetrics::kRefusedPerAddress);
  const uint64_t outside = refused(CZvMetrics::kRefusedPeer);
  const uint64_t sent = CZvMetrics::Read(m.bytesSent);
  const uint64_t received = CZvMetrics::Read(m.bytesReceived);

  LogCapture capture;
  RecordingServer server;
  server.SetMaxConnections(2);
  server.SetMaxPerAddress(1);
  CZvPeerFilter filter;
  ASSERT_TRUE(filter.Add("127.0.0.0/30"));
  server.SetPeerFilter(filter);
  ASSERT_EQ(1, server.Create(0));
  const unsigned port = server.GetLocalPort();
  auto peer = std::make_unique<RawReportPeer>(port, "127.0.0.1");
  ExpectEcho(*peer, Pattern(1000, 1));
  EXPECT_EQ(CZvMetrics::Read(m.connectionsOpen), open + 1);
  // The server received the frame and sent it back: 1008 bytes each way, at least.
  EXPECT_GE(CZvMetrics::Read(m.bytesReceived) - received, 1008u);
  EXPECT_TRUE(WaitFor([&] { return CZvMetrics::Read(m.bytesSent) - sent >= 1008u; }));

  struct Refused {
    const char* from;
    CZvMetrics::Refusal why;
  } cases[] = {{"127.0.0.1", CZvMetrics::kRefusedPerAddress},
               {"127.0.0.9", CZvMetrics::kRefusedPeer}};
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.from);
    RawReportPeer other(port, c.from);
    ASSERT_TRUE(other.IsConnected());
    EXPECT_TRUE(other.WaitForClose());
  }
  RawReportPeer second(port, "127.0.0.2");
  ExpectEcho(second, Pattern(10, 2));
  RawReportPeer third(port, "127.0.0.3");  // beyond the two connections
  ASSERT_TRUE(third.IsConnected());
  EXPECT_TRUE(third.WaitForClose());
  EXPECT_EQ(refused(CZvMetrics::kRefusedPerAddress), share + 1);
  EXPECT_EQ(refused(CZvMetrics::kRefusedPeer), outside + 1);
  EXPECT_TRUE(WaitFor([&] { return refused(CZvMetrics::kRefusedLimit) == limit + 1; }));
  EXPECT_EQ(CZvMetrics::Read(m.connectionsOpen), open + 2);

  // One leaves and is reaped; the rest go with the server.
  peer.reset();
  EXPECT_TRUE(WaitFor([&] { return CZvMetrics::Read(m.connectionsOpen) == open + 1; }));
  server.Destroy();
  EXPECT_EQ(CZvMetrics::Read(m.connectionsOpen), open);
}

TEST(ZvReportSocketServerThreads, TheServerListensOnItsBindAddressOnly) {
  RecordingServer server;
  server.SetBindAddress("127.0.0.1");
  ASSERT_EQ(1, server.Create(0));
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(0, getsockname(server.GetSocket(), reinterpret_cast<sockaddr*>(&local), &length));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), local.sin_addr.s_addr);
  server.Destroy();
  server.SetBindAddress("");
  ASSERT_EQ(1, server.Create(0));
  length = sizeof local;
  ASSERT_EQ(0, getsockname(server.GetSocket(), reinterpret_cast<sockaddr*>(&local), &length));
  EXPECT_EQ(htonl(INADDR_ANY), local.sin_addr.s_addr);
}

namespace {

// Echoes like RecordingServer and notes the most bytes ever queued on a connection.
class QueueWatchingServer : public RecordingServer {
 public:
  // Stops the server's threads before this object's part of it is gone.
  ~QueueWatchingServer() override { Destroy(); }
  int DispatchPacket(Connection* connection, const uint8_t* frame) override {
    RecordingServer::DispatchPacket(connection, frame);
    int queued = connection->GetOutputCount();
    int seen = mostQueued.load();
    while (queued > seen && !mostQueued.compare_exchange_weak(seen, queued)) {
    }
    return 1;
  }
  std::atomic<int> mostQueued{0};
};

}  // namespace

TEST(ZvReportSocketServerThreads, APeerThatNeverReadsIsClosedAndItsQueueStaysBounded) {
  LogCapture capture;
  QueueWatchingServer server;
  ASSERT_EQ(1, server.Create(0));
  RawReportPeer reader(server.GetLocalPort());
  ASSERT_TRUE(reader.IsConnected());
  // Requests of 512 KiB, each echoed, none read: the system's buffers fill, then the ring.
  const std::string body = Pattern(512 * 1024, 4);
  for (int i = 0; i < 128 && server.Count(0) == 0; ++i)
    if (!reader.SendFrame(body)) break;
  ASSERT_TRUE(WaitFor([&] { return server.Count(0) == 1; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 0; }));
  EXPECT_LE(server.mostQueued.load(), static_cast<int>(CZvOutputStream::kSize));
  EXPECT_GT(server.mostQueued.load(), 0);
  EXPECT_EQ(1, capture.Count("does not read its responses"));
}

TEST(ZvReportSocketServerThreads, SilentPeersAndStalledFramesAreClosedAfterTheirTimeouts) {
  EXPECT_EQ(10000, RecordingServer().GetFirstFrameTimeoutMs());
  // A 1 MiB frame announced, 1000 bytes of it sent, then nothing more.
  const std::string stalled =
      std::string("\x00\x00\x10\x00\x01\x00\x00\x00", 8) + Pattern(1000, 5);
  const struct {
    const char* name;
    int firstFrameMs;
    int idleMs;
    int frameMs;
    std::string sent;
    const char* logged;
  } cases[] = {
      {"silent", 60000, 150, 60000, "", "sent nothing for 150 ms, connection closed"},
      {"stalled", 60000, 60000, 150, stalled,
       "left a frame incomplete for 150 ms (1008 bytes), connection closed"},
      {"no request", 150, 60000, 60000, "",
       "sent no request within 150 ms of its connection, connection closed"},
      {"half a request", 150, 60000, 60000, stalled,
       "sent no request within 150 ms of its connection, connection closed"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    RecordingServer server;
    server.SetTimeouts(c.idleMs, c.frameMs);
    server.SetFirstFrameTimeout(c.firstFrameMs);
    ASSERT_EQ(1, server.Create(0));
    RawReportPeer peer(server.GetLocalPort());
    ASSERT_TRUE(peer.IsConnected()) << c.name;
    if (!c.sent.empty()) {
      ASSERT_TRUE(peer.SendAll(c.sent)) << c.name;
    }
    EXPECT_TRUE(peer.WaitForClose(10000)) << c.name;
    ASSERT_TRUE(WaitFor([&] { return server.Count(0) >= 1; })) << c.name;
    EXPECT_EQ(1, capture.Count(c.logged)) << c.name;
    server.Destroy();
  }
}

TEST(ZvReportSocketServerThreads, BadFrameLengthsFromManyPeersAreLoggedAFewTimes) {
  constexpr int kPeers = 30;
  LogCapture capture;  // outlives every socket thread of this block
  {
    RecordingServer server;
    ASSERT_EQ(1, server.Create(0));
    for (int i = 0; i < kPeers; ++i) {
      const std::string from = "127.0.0." + std::to_string(100 + i);
      RawPeer bad(server.GetLocalPort(), from.c_str());
      ASSERT_TRUE(bad.IsConnected()) << i;
      ASSERT_TRUE(bad.SendAll(BadHeader(3))) << i;
      EXPECT_TRUE(bad.WaitForClose()) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return server.Count(0) == kPeers; }));
  }
  const int lines = capture.Count("is out of range [8..1048576], connection closed");
  EXPECT_GE(lines, 1);
  // A window of the limiter may turn over once while the peers come.
  EXPECT_LE(lines, 2 * CZvLogLimiter::kDefaultLines);
}
