#include "net/ZvReportSocket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "net/NetTestPeers.h"
#include "support/LogCapture.h"

using zv::test::LogCapture;
using namespace zv::nettest;

namespace {

// A report socket without a network: bytes "arrive" into a queue that Receive serves from,
// as a non-blocking socket would (a short read when fewer are there, -1 when none are).
class FeedSocket : public CZvReportSocket {
 public:
  // Close runs while Receive, Dispatch and the members they use still exist; in the base
  // destructor the overrides would already be out of reach.
  ~FeedSocket() override { Close(); }

  int Receive(char* buffer, int size, int) override {
    if (m_pos >= m_data.size()) return -1;
    // m_pos cannot pass the end of m_data, so the subtraction does not wrap. With 5 bytes left and
    // a size of 8, n is 5 and the next call returns -1.
    const size_t n = std::min(static_cast<size_t>(size), m_data.size() - m_pos);
    memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<int>(n);
  }
  int Dispatch(const uint8_t* frame) override {
    // The frame is stored as a string of its own, so the checks made later do not depend on the
    // pointer passed in.
    frames.push_back(FrameOf(frame));
    return 1;
  }

  // Bytes arrive and the read event is handled; returns the frames it dispatched.
  int Arrive(const std::string& bytes) {
    // Bytes already served stay in m_data and m_pos marks how far the reader got, so bytes left
    // unread by one event are still offered to the next.
    m_data.append(bytes);
    const size_t before = frames.size();
    OnReceive(0);
    // frames keeps growing from call to call; the difference counts what this event alone
    // delivered.
    return static_cast<int>(frames.size() - before);
  }
  void Reset() {
    // OnClose comes first so that the socket gives up its partial frame together with the feed.
    // Clearing the feed alone would join the next test bytes to an old half frame.
    OnClose(0);
    m_data.clear();
    m_pos = 0;
    frames.clear();
  }
  bool Aborted() const { return IsAbortPending() != 0; }

  std::vector<std::string> frames;

 private:
  std::string m_data;
  size_t m_pos = 0;
};

// Builds a bare header whose length need not match any body, which the range test needs. The
// length goes to the front, byte 4 is set to 1 and the remaining bytes stay zero.
std::string Header(uint32_t length) {
  std::string h(8, '\0');
  zv::coding::PutU32(reinterpret_cast<uint8_t*>(h.data()), length);
  h[4] = 1;
  return h;
}

}  // namespace

TEST(ZvReportSocketFraming, FramesSplitAtEveryByteAreReassembledOnceEach) {
  const std::vector<std::string> sent = {MakeFrame(""), MakeFrame(Pattern(27, 1)),
                                         MakeFrame(Pattern(292, 2))};
  std::string stream;
  for (const std::string& f : sent) stream += f;
  // An empty body, 27 bytes and 292 bytes each gain 8 bytes of header, 343 bytes together, so the
  // loop below tries 344 split points.
  ASSERT_EQ(8u + 35u + 300u, stream.size());

  FeedSocket s;
  // Split 4 cuts the first header in half, split 8 falls exactly between two frames, and splits 0
  // and 343 make one of the two read events find nothing to read.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    s.Reset();
    s.Arrive(stream.substr(0, split));
    s.Arrive(stream.substr(split));
    ASSERT_EQ(sent, s.frames);
  }
  // One byte per read event.
  s.Reset();
  // Here a single header is spread over eight read events, so the state kept between events must
  // survive many rounds and not just one.
  for (char c : stream) s.Arrive(std::string(1, c));
  EXPECT_EQ(sent, s.frames);
}

TEST(ZvReportSocketFraming, OneReadEventDispatchesEveryFrameThatArrived) {
  FeedSocket s;
  std::string stream;
  // Bodies run from 0 to 343 bytes in steps of 7, which makes 8975 bytes with the headers. A
  // reader that stopped after the first frame would return 1 below.
  for (int i = 0; i < 50; ++i) stream += MakeFrame(Pattern(static_cast<size_t>(i * 7), i));
  EXPECT_EQ(50, s.Arrive(stream));
  // The largest frame, exactly 1 MiB, fits.
  const std::string largest = MakeFrame(Pattern(zv::net::kMaxFrameLength - 8, 3));
  EXPECT_EQ(1, s.Arrive(largest));
  EXPECT_EQ(largest, s.frames.back());
}

TEST(ZvReportSocketFraming, LengthFieldOutOfRangeAbortsTheConnectionWithOneLogLine) {
  // The first three lengths are smaller than the header itself; the last two are one byte and a
  // whole MiB above the limit.
  for (uint32_t length : {0u, 3u, 7u, zv::net::kMaxFrameLength + 1, 2u * 1048576u}) {
    SCOPED_TRACE(length);
    LogCapture capture;
    FeedSocket s;
    // The good frame in front of the bad header must still be dispatched, hence 1. The 64 bytes
    // behind the header must not be taken for a frame.
    EXPECT_EQ(1, s.Arrive(MakeFrame("ok") + Header(length) + Pattern(64, 5)));
    EXPECT_TRUE(s.Aborted());
    // Whatever follows on that connection is not read.
    EXPECT_EQ(0, s.Arrive(MakeFrame("after")));
    EXPECT_EQ(1u, s.frames.size());
    char expected[96];
    snprintf(expected, sizeof expected, "Frame length %u is out of range [8..1048576], connection closed",
             length);
    // The count is taken after the second read event, so it also shows that the bad header is not
    // examined and logged again.
    EXPECT_EQ(1, capture.Count(expected));
    EXPECT_TRUE(capture.Contains("CZvReportSocket::OnReceive", expected));
    // A new connection starts clean.
    s.Reset();
    EXPECT_EQ(1, s.Arrive(MakeFrame("again")));
  }
}

TEST(ZvReportSocketFraming, ReadErrorAndCloseDropThePartialFrame) {
  LogCapture capture;
  FeedSocket s;
  const std::string frame = MakeFrame(Pattern(100, 9));
  s.Arrive(frame.substr(0, 50));
  // 50 of the frame's 108 bytes are held at this point. If they survived the error, the first 58
  // bytes of the resent frame would complete a garbled one.
  s.OnReceive(104);
  EXPECT_TRUE(capture.Contains("CZvReportSocket::OnReceive", "Error 104 received"));
  EXPECT_EQ(1, s.Arrive(frame));
  EXPECT_EQ(frame, s.frames.back());

  s.Arrive(frame.substr(0, 5));  // half a header, then the connection closes
  s.OnClose(0);
  EXPECT_EQ(1, s.Arrive(frame));
}

TEST(ZvReportSocketFraming, TheBaseSocketLogsFramesItCannotHandle) {
  LogCapture capture;
  class Plain : public CZvReportSocket {
   public:
    // Serves one frame in pieces of whatever size is asked for, with m_done as the position.
    // Dispatch is left alone, so the frame reaches the base class version, whose log line is the
    // thing under test.
    int Receive(char* buffer, int size, int) override {
      const std::string f = MakeFrame("x");
      if (m_done >= f.size()) return -1;
      const int n = std::min(size, static_cast<int>(f.size() - m_done));
      memcpy(buffer, f.data() + m_done, static_cast<size_t>(n));
      m_done += static_cast<size_t>(n);
      return n;
    }
    size_t m_done = 0;
  } s;
  s.OnReceive(0);
  EXPECT_TRUE(capture.Contains("CZvReportSocket::Dispatch", "Received packed with unknown type 1"));
}

TEST(ZvReportSocketFraming, Send2QueuesBothBlocksOrNeither) {
  LogCapture capture;
  const std::string header(8, 'h');
  // Together with the 8-byte header this fills the ring to its last byte: 8 + 1048568 = 1048576.
  const std::string most(CZvOutputStream::kSize - 8, 'b');

  CZvReportSocket s;  // no connection: the socket takes nothing, everything stays queued
  // One byte too many refuses both blocks. Had the header been queued alone, the peer would read
  // the next frame's bytes as its body.
  EXPECT_EQ(-1, s.Send2(header.data(), 8, most.data(), static_cast<int>(most.size()) + 1));
  EXPECT_EQ(0, s.GetOutputCount());
  EXPECT_TRUE(capture.Contains("CZvReportSocket::Send2",
                               "Buffer space is not enough for new data (free 1048576, but it "
                               "needs 1048577)"));

  // A result of 0 means that the socket took no bytes and all of them were queued; -1 is kept for
  // data that was refused.
  EXPECT_EQ(0, s.Send2(header.data(), 8, most.data(), static_cast<int>(most.size())));
  EXPECT_EQ(static_cast<int>(CZvOutputStream::kSize), s.GetOutputCount());
  EXPECT_EQ(-1, s.Send("x", 1, 0));
  EXPECT_TRUE(capture.Contains("CZvReportSocket::Send1",
                               "Buffer space is not enough for new data (free 0, but it needs 1)"));
  EXPECT_EQ(-1, s.SendReportMessage(most.data(), static_cast<int>(most.size()) + 1));

  s.OnClose(0);  // a closed connection loses its queued output
  EXPECT_EQ(0, s.GetOutputCount());
}

// ---- Over loopback ----

TEST(ZvReportSocketThreads, AFrameQueuedAcrossTheRingEndArrivesIntact) {
  RecordingServer server;
  server.echo = false;
  ASSERT_EQ(1, server.Create(0));
  RecordingClient client;
  ASSERT_EQ(1, client.Create(1, "127.0.0.1", server.GetLocalPort()));
  ASSERT_TRUE(WaitFor([&] { return client.NoticeCount(1) == 1; }));

  // 1 MiB - 100 bytes of frames move the ring's positions to 100 bytes before its end.
  std::vector<std::string> bodies;
  for (int i = 0; i < 15; ++i) bodies.push_back(Pattern(65536 - 8, i));
  // The last body is 65428 bytes, a frame of 65436. With fifteen frames of 65536 bytes that gives
  // 1048476, which is 100 short of the ring's size.
  bodies.push_back(Pattern(CZvOutputStream::kSize - 100 - 15 * 65536 - 8, 15));
  for (const std::string& b : bodies)
    ASSERT_LE(0, client.SendReportMessage(b.data(), static_cast<int>(b.size())));
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == bodies.size(); }));
  // The server can have the last frame before the client has accounted for it, so the positions
  // are read only after the output count has dropped to 0.
  ASSERT_TRUE(WaitFor([&] { return client.GetOutputCount() == 0; }));
  uint32_t read = 0, write = 0;
  client.GetOutputPositionsForTest(&read, &write);
  ASSERT_EQ(CZvOutputStream::kSize - 100, write);

  const std::string body = Pattern(292, 77);
  ASSERT_LE(0, client.SendReportMessage(body.data(), static_cast<int>(body.size())));
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == bodies.size() + 1; }));
  client.GetOutputPositionsForTest(&read, &write);
  // The 300-byte frame starts at 1048476: 100 bytes fit before the end and 200 continue at the
  // start.
  EXPECT_EQ(200u, write);
  EXPECT_EQ(MakeFrame(body), server.Frames().back());
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(MakeFrame(bodies[i]), server.Frames()[i]);
}

TEST(ZvReportSocketFraming, FramesQueuedBehindWaitingBytesLeaveTogetherInOneSend) {
  // A socket that takes nothing until it drains, and then everything.
  class Draining : public CZvReportSocket {
   public:
    ~Draining() override { Close(); }
    // Counts each attempt, including the refused ones, and once drained takes all blocks whole, so
    // wire holds the bytes in the order the peer would see them.
    int SendVector(const iovec* blocks, int count, int) override {
      ++sends;
      if (!drained) return -1;
      int n = 0;
      for (int i = 0; i < count; ++i) {
        wire.append(static_cast<const char*>(blocks[i].iov_base), blocks[i].iov_len);
        n += static_cast<int>(blocks[i].iov_len);
      }
      return n;
    }
    int sends = 0;
    bool drained = false;
    std::string wire;
  } s;

  std::string expected;
  for (int i = 0; i < 50; ++i) {
    const std::string body = Pattern(static_cast<size_t>(100 + i), i);
    // Nothing is taken while drained is false, so each call returns 0. Later frames must queue
    // behind the first, or they would overtake it.
    ASSERT_EQ(0, s.SendReportMessage(body.data(), static_cast<int>(body.size())));
    expected += MakeFrame(body);
  }
  // Only the first frame was offered to the socket; the others joined it in the ring.
  EXPECT_EQ(1, s.sends);
  EXPECT_EQ(static_cast<int>(expected.size()), s.GetOutputCount());

  s.drained = true;
  s.OnSend(0);  // the socket can take data again: the whole ring leaves in one send
  EXPECT_EQ(2, s.sends);
  EXPECT_EQ(expected, s.wire);
  EXPECT_EQ(0, s.GetOutputCount());

  // Nothing waits now: a frame goes out at once, straight from the caller's blocks.
  const std::string body = Pattern(5000, 9);
  // The result is the number of bytes taken, 8 of header and 5000 of body, in contrast to the 0
  // returned for queued frames above.
  EXPECT_EQ(5008, s.SendReportMessage(body.data(), static_cast<int>(body.size())));
  EXPECT_EQ(3, s.sends);
  EXPECT_EQ(expected + MakeFrame(body), s.wire);
  EXPECT_EQ(0, s.GetOutputCount());
}

TEST(ZvReportSocketThreads, BothEndsSendWithoutWaitingForAcknowledgements) {
  RecordingServer server;
  ASSERT_EQ(1, server.Create(0));
  RecordingClient client;
  ASSERT_EQ(1, client.Create(1, "127.0.0.1", server.GetLocalPort()));
  ASSERT_TRUE(WaitFor([&] { return client.NoticeCount(1) == 1 && server.Count(1) == 1; }));
  EXPECT_EQ(1, IntOption(client.GetSocket(), IPPROTO_TCP, TCP_NODELAY));
  EXPECT_EQ(1, IntOption(server.Entries()[0].socket, IPPROTO_TCP, TCP_NODELAY));
}

// Sends one frame of 100000 bytes in three pieces and reads the client's low-water mark from the
// system after each. The waits between the pieces matter: sent back to back they could arrive
// together, and the intermediate marks would not be seen.
TEST(ZvReportSocketThreads, AFrameUnderWayWakesTheReaderOnlyWhenItsRestHasArrived) {
  // A raw serving end that the report client connects to.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // The port was left at 0 for the system to choose, and this call fetches the one chosen.
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
  ASSERT_EQ(0, listen(listener, 1));
  RecordingClient client;
  ASSERT_EQ(1, client.Create(1, "127.0.0.1", ntohs(address.sin_port)));
  pollfd pending{listener, POLLIN, 0};
  // The bounded wait makes a client that does not connect fail the test after ten seconds instead
  // of blocking in accept.
  ASSERT_EQ(1, poll(&pending, 1, 10000));
  const int served = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_LE(0, served);
  ASSERT_TRUE(WaitFor([&] { return client.NoticeCount(1) == 1; }));
  const auto sendAll = [served](const std::string& bytes) {
    return send(served, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  };
  const auto lowWater = [&] { return IntOption(client.GetSocket(), SOL_SOCKET, SO_RCVLOWAT); };

  const std::string frame = MakeFrame(Pattern(100000 - 8, 4));
  ASSERT_TRUE(sendAll(frame.substr(0, 3)));  // part of the header
  // 3 of the 8 header bytes are there, so 5 are missing. The length is not known yet, and only the
  // header can be waited for.
  EXPECT_TRUE(WaitFor([&] { return lowWater() == 5; }));
  ASSERT_TRUE(sendAll(frame.substr(3, 1005)));  // the header and some of the body
  // 3 + 1005 = 1008 bytes have arrived and the length is known, so the mark becomes the remaining
  // 98992.
  EXPECT_TRUE(WaitFor([&] { return lowWater() == 100000 - 1008; }));
  ASSERT_TRUE(sendAll(frame.substr(1008)));
  ASSERT_TRUE(WaitFor([&] { return client.Frames().size() == 1; }));
  EXPECT_EQ(frame, client.Frames()[0]);
  EXPECT_TRUE(WaitFor([&] { return lowWater() == 1; }));  // no frame under way: any byte
  close(served);
}
