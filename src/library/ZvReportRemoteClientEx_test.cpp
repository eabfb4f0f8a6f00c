/*
 * Connects raw peers to a server on an ephemeral port, sends encoded requests and checks the
 * answer bytes, the handle tables and the connect notices. Some tests put a recording Listener
 * between server and remote client; the others set none and so exercise the wrapper's own routing.
 * Notices and disconnects are handled on connection threads, so tests wait for them before
 * checking, while a received answer already proves its request was handled. The last test opens no
 * port and races the destruction of readers against a notifying provider.
 */
#include "library/ZvReportRemoteClientEx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "net/ReportProtocol.h"
#include "support/FakeLoaderProvider.h"
#include "support/LogCapture.h"
#include "support/RemoteStations.h"

using namespace zv::net;
using zv::coding::GetI32;
using zv::coding::GetU32;
using zv::test::LogCapture;
using zv::test::RawReportPeer;
using zv::test::WaitFor;

namespace {

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Routes like the storage root and records what it saw.
class Listener : public CZvReportServerEvents {
 public:
  explicit Listener(CZvReportRemoteClientEx* client) : m_client(client) {}
  // The packet is recorded before it is dispatched, so once a peer holds its answer the packet is
  // in the list. The lock ends before the dispatch, so connections do not wait for each other's
  // requests.
  int OnReportServerPacket(CZvReportSocket* connection, unsigned char type, const void* body,
                           int length) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      packets.push_back({connection, type, length});
    }
    if (type != kFrameTypeReport) return 0;
    return m_client->DispatchPacket(connection, body, length);
  }
  int OnReportServerConnect(CZvReportSocket* connection, int connected) override {
    // Here the lock spans the dispatch: a test that sees the notice knows the remote client has
    // finished with it.
    std::lock_guard<std::mutex> guard(m_mutex);
    notices.push_back({connection, connected});
    return m_client->DispatchConnect(connection, connected);
  }
  struct Packet {
    // Kept for comparing identity only; the connection may be deleted while the record lives on.
    CZvReportSocket* connection;
    int type;
    int length;
  };
  struct Notice {
    CZvReportSocket* connection;
    int connected;
  };
  // Returns a copy taken under the lock, so a test can index it while connection threads go on
  // appending.
  std::vector<Packet> Packets() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return packets;
  }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return notices;
  }

 private:
  CZvReportRemoteClientEx* m_client;
  std::mutex m_mutex;
  std::vector<Packet> packets;
  std::vector<Notice> notices;
};

std::string UnterminatedCreate() {
  std::string body(CreateRequest::kSize, '\0');
  CreateRequest request;
  request.handleType = READ_SITE_DATE;
  request.Encode(reinterpret_cast<uint8_t*>(body.data()));
  // Fills the whole path field, which starts at byte 12, leaving no zero in it. It comes after
  // Encode so that nothing Encode writes there can bring a terminator back.
  memset(body.data() + 12, 'P', kPathFieldSize);
  return body;
}

TEST(RemoteClientExThreads, RequestsGoThroughTheListenerAndResponsesBackOnTheirConnection) {
  zv::test::FakeLoaderProvider source("Local");
  source.dates = {{11, 3, 14}, {11, 3, 15}};
  CZvReportRemoteClientEx server;
  Listener listener(&server);
  server.SetListener(&listener);
  // Linked before Create, because requests can arrive as soon as the server listens.
  server.Link(&source);
  ASSERT_EQ(1, server.Create(0u));
  const unsigned port = server.GetLocalPort();

  RawReportPeer first(port);
  RawReportPeer second(port);
  ASSERT_TRUE(first.IsConnected() && second.IsConnected());
  ASSERT_TRUE(WaitFor([&] { return listener.Notices().size() == 2; }));

  // A Create whose path has no terminator within its 260 bytes is refused, not read past.
  ASSERT_TRUE(first.SendFrame(UnterminatedCreate()));
  std::string response;
  ASSERT_TRUE(first.ReceiveBody(&response));
  ASSERT_EQ(12u, response.size());
  EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));

  // Each connection gets its own answers; a handle belongs to the connection that opened it.
  std::string create(CreateRequest::kSize, '\0');
  CreateRequest request;
  request.requesterHandle = 3;
  request.handleType = READ_SITE_DATE;
  strcpy(request.path, "Local");
  request.Encode(reinterpret_cast<uint8_t*>(create.data()));
  ASSERT_TRUE(second.SendFrame(create));
  ASSERT_TRUE(second.ReceiveBody(&response));
  EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
  const int handle = GetI32(U(response) + 8);
  std::string read(ListRequest::kSize, '\0');
  ListRequest{kMessageReadSiteDate, handle, 10, 0}.Encode(reinterpret_cast<uint8_t*>(read.data()));
  // The handle was opened by second, so first is refused; the same bytes sent by second then
  // succeed, which leaves the connection as the only difference.
  ASSERT_TRUE(first.SendFrame(read));
  ASSERT_TRUE(first.ReceiveBody(&response));
  ASSERT_EQ(21u, response.size());
  EXPECT_EQ(RESULT_BAD_HANDLE, GetI32(U(response) + 4));
  ASSERT_TRUE(second.SendFrame(read));
  ASSERT_TRUE(second.ReceiveBody(&response));
  // The fixed part is 21 bytes, all that the refusal carried; two dates add 3 bytes each, making
  // 27, and the count 2 stands at byte 16.
  ASSERT_EQ(21u + 6, response.size());
  EXPECT_EQ(2u, GetU32(U(response) + 16));

  const auto packets = listener.Packets();
  // No wait is needed: each request was answered before the next was sent. The order is thus
  // first, second, first, second, which the connection comparisons below rely on.
  ASSERT_EQ(4u, packets.size());
  EXPECT_EQ(1, packets[0].type);
  EXPECT_EQ(static_cast<int>(CreateRequest::kSize + 8), packets[0].length);
  EXPECT_NE(packets[0].connection, packets[1].connection);
  EXPECT_EQ(packets[0].connection, packets[2].connection);
  EXPECT_EQ(packets[1].connection, packets[3].connection);

  // A frame of another type reaches the listener and is not answered.
  ASSERT_TRUE(first.SendFrame(read, 2));
  // With no answer to receive, the listener's record is the only sign that the frame arrived.
  ASSERT_TRUE(WaitFor([&] { return listener.Packets().size() == 5; }));
  EXPECT_EQ(2, listener.Packets()[4].type);

  // Stops the connection threads before listener, declared after server, goes out of scope ahead
  // of it. The handle was never closed by its peer, so its absence afterwards shows that Destroy
  // closed it.
  server.Destroy();
  EXPECT_EQ(nullptr, server.GetListener());
  EXPECT_EQ(nullptr, server.GetHandleInfo(handle));
  EXPECT_EQ(0, server.GetConnectionCount());
}

TEST(RemoteClientExThreads, AClosedConnectionIsReportedWithTheSameObject) {
  CZvReportRemoteClientEx server;
  Listener listener(&server);
  server.SetListener(&listener);
  ASSERT_EQ(1, server.Create(0u));
  {
    RawReportPeer peer(server.GetLocalPort());
    ASSERT_TRUE(peer.IsConnected());
    ASSERT_TRUE(WaitFor([&] { return listener.Notices().size() == 1; }));
  }
  ASSERT_TRUE(WaitFor([&] { return listener.Notices().size() == 2; }));
  const auto notices = listener.Notices();
  EXPECT_EQ(1, notices[0].connected);
  EXPECT_EQ(0, notices[1].connected);
  EXPECT_EQ(notices[0].connection, notices[1].connection);
  // The notice alone does not say that the server has stopped counting the connection, so this is
  // waited for separately.
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 0; }));
  server.Destroy();
}

TEST(RemoteClientExThreads, WithoutAListenerTheWrapperServesItself) {
  LogCapture log;  // before any socket thread logs
  zv::test::FakeLoaderProvider source("Local");
  CZvReportRemoteClientEx server;
  server.Link(&source);
  ASSERT_EQ(1, server.Create(0u));
  RawReportPeer peer(server.GetLocalPort());
  // Refused for its type before the body is looked at. The peer's first answer is therefore the
  // one to the close request below, which shows that this frame got none.
  ASSERT_TRUE(peer.SendFrame(UnterminatedCreate(), 2));
  std::string close(CloseRequest::kSize, '\0');
  CloseRequest{7}.Encode(reinterpret_cast<uint8_t*>(close.data()));
  ASSERT_TRUE(peer.SendFrame(close));
  std::string response;
  ASSERT_TRUE(peer.ReceiveBody(&response));
  // The explicit length 8 keeps the embedded zeros; without it the string would end after the
  // first byte.
  EXPECT_EQ(std::string("\x01\0\0\0\x06\0\0\0", 8), response);
  server.Destroy();
  EXPECT_TRUE(log.Contains("CZvReportRemoteClientEx::DispatchPacket",
                           "Unacceptable packet type <2>"));
  // A second Destroy (the destructor's) finds nothing to do.
  server.Destroy();
}

}  // namespace

namespace {

// Probes numbers 0 to 2047, so a higher handle would go uncounted. The reconnect test opens 2
// handles for each of 1000 readers: even if all 2000 leaked, numbered from 0, they would fall
// within the range.
int CountOpen(CZvReportLoaderClient& table) {
  int n = 0;
  for (int i = 0; i < 2048; ++i) n += table.GetHandleInfo(i) != nullptr;
  return n;
}

std::string CreateDates() {
  std::string create(CreateRequest::kSize, '\0');
  CreateRequest request;
  request.handleType = READ_SITE_DATE;
  strcpy(request.path, "Local");
  request.Encode(reinterpret_cast<uint8_t*>(create.data()));
  return create;
}

}  // namespace

TEST(RemoteClientExThreads, AReaderThatReconnectsAThousandTimesLeavesTheHandleTableAsItFoundIt) {
  zv::test::FakeLoaderProvider source("Local");
  CZvReportRemoteClientEx server;
  server.Link(&source);
  ASSERT_EQ(1, server.Create(0u));
  const unsigned port = server.GetLocalPort();
  const std::string create = CreateDates();
  std::string response;
  for (int i = 0; i < 1000; ++i) {
    RawReportPeer reader(port);
    ASSERT_TRUE(reader.SendFrame(create)) << i;
    ASSERT_TRUE(reader.SendFrame(create)) << i;
    // Both answers are read before the reader goes, so two handles are certainly open when its
    // connection drops.
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(reader.ReceiveBody(&response)) << i;
      ASSERT_EQ(RESULT_DONE, GetI32(U(response) + 4)) << i;
    }
  }  // each reader goes without closing its handles
  // Disconnects are handled on the connection threads; counting handles earlier could catch some
  // not yet closed.
  ASSERT_TRUE(WaitFor([&] { return server.GetConnectionCount() == 0; }));
  EXPECT_EQ(0, CountOpen(server));
  EXPECT_EQ(0, CountOpen(source));

  // The next reader gets the lowest numbers again.
  RawReportPeer next(port);
  ASSERT_TRUE(next.SendFrame(create));
  ASSERT_TRUE(next.ReceiveBody(&response));
  EXPECT_EQ(0, GetI32(U(response) + 8));
  server.Destroy();
}

// A provider's thread may tell its readers of updates at any time (a remote site does on every
// response and connection change): readers that go meanwhile must leave its list before any
// part of them is gone, or the notice reaches an object half destroyed.
TEST(RemoteClientExThreads, ReadersGoWhileTheirProviderKeepsNotifying) {
  zv::test::FakeLoaderProvider provider("Site");
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    const ReportStamp none{};
    while (!stop.load()) provider.OnUpdate(READ_SITE, 0, &none);
  });
  // Each block links a reader and destroys it at its closing brace, leaving the unlinking to the
  // destructor. Nothing is asserted: a notice reaching a dying object would show as a crash or a
  // sanitizer report.
  for (int i = 0; i < 200; ++i) {
    {
      CZvReportRemoteClientEx server;
      server.Link(&provider);
    }
    {
      CZvReportRemoteClient client;
      client.Link(&provider);
    }
    {
      zv::test::Reader reader;
      reader.Link(&provider);
    }
  }
  // The thread must be joined before it goes out of scope, as destroying a joinable std::thread
  // terminates the program, and before provider, which it still calls, is gone.
  stop.store(true);
  notifier.join();
}
