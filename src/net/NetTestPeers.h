// Test peers for the socket engine's tests (included by *_test.cpp only): a recording report
// server and client, a raw blocking TCP peer that can send any bytes, a deadline wait and a
// thread counter. Each peer guards what it records with its own mutex; the report server and
// client record on their socket threads and are read by the test thread.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Coding.h"
#include "net/ReportProtocol.h"
#include "net/ZvReportSocketClient.h"
#include "net/ZvReportSocketConnection.h"
#include "net/ZvReportSocketServer.h"
#include "support/LoopbackPort.h"
#include "support/RawPeer.h"
#include "support/WaitFor.h"

namespace zv::nettest {

using zv::test::WaitFor;

// The number of threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A whole type-1 frame around body.
inline std::string MakeFrame(const std::string& body) {
  std::string frame(8 + body.size(), '\0');
  zv::net::ReportPacketHeader::ForBody(static_cast<uint32_t>(body.size()))
      .Encode(reinterpret_cast<uint8_t*>(frame.data()));
  memcpy(frame.data() + 8, body.data(), body.size());
  return frame;
}

// A body of n bytes that differs from frame to frame.
inline std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
  return s;
}

inline std::string FrameOf(const uint8_t* frame) {
  return std::string(reinterpret_cast<const char*>(frame), zv::coding::GetU32(frame));
}

// A report server that records every frame and notice, in one sequence, and echoes frames.
class RecordingServer : public CZvReportSocketServer {
 public:
  struct Entry {
    Connection* connection;
    int kind;  // 1 connected, 0 disconnected, 2 frame
    std::string frame;
    uint32_t peer;
    // A connect's socket, as the server's thread saw it: a test asks the socket rather than
    // the connection, which the server's thread deletes once it has closed.
    int socket = -1;
  };

  // Counts urgent-data events on its connections.
  class Connection2 : public CZvReportSocketConnection {
   public:
    explicit Connection2(RecordingServer* server) : CZvReportSocketConnection(server), m_owner(server) {}
    ~Connection2() override { Close(); }
    void OnOutOfBandData(int) override { ++m_owner->outOfBand; }

   private:
    RecordingServer* m_owner;
  };

  ~RecordingServer() override { Destroy(); }

  Connection* CreateConnection() override { return new Connection2(this); }

  int DispatchPacket(Connection* connection, const uint8_t* frame) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_entries.push_back(Entry{connection, 2, FrameOf(frame), 0});
    }
    if (echo.load()) {
      const uint32_t length = zv::coding::GetU32(frame);
      connection->Send2(reinterpret_cast<const char*>(frame), 8,
                        reinterpret_cast<const char*>(frame) + 8, static_cast<int>(length - 8));
    }
    return 1;
  }

  int DispatchConnect(Connection* connection, int connected, const sockaddr_in* peer) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back(Entry{connection, connected, std::string(), peer->sin_addr.s_addr,
                              connection->GetSocket()});
    return 1;
  }

  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_entries;
  }
  int Count(int kind) {
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    for (const Entry& e : m_entries) n += e.kind == kind;
    return n;
  }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> frames;
    for (const Entry& e : m_entries)
      if (e.kind == 2) frames.push_back(e.frame);
    return frames;
  }

  std::atomic<bool> echo{true};
  std::atomic<int> outOfBand{0};

 private:
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

// A report client that records frames and notices and counts its connection attempts.
class RecordingClient : public CZvReportSocketClient {
 public:
  ~RecordingClient() override { Destroy(); }

  int DispatchPacket(int cookie, const uint8_t* frame) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_frames.push_back(FrameOf(frame));
    lastCookie = cookie;
    return 1;
  }
  int DispatchConnect(int cookie, int connected) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_notices.push_back(connected);
    lastCookie = cookie;
    return 1;
  }
  void OnConnect(int error) override {
    ++attempts;
    if (error != 0) ++failures;
    CZvReportSocketClient::OnConnect(error);
  }

  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_frames;
  }
  std::vector<int> Notices() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_notices;
  }
  int NoticeCount(int connected) {
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    for (int c : m_notices) n += c == connected;
    return n;
  }

  std::atomic<int> attempts{0};
  std::atomic<int> failures{0};
  std::atomic<int> lastCookie{-1};

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_frames;
  std::vector<int> m_notices;
};

using zv::test::RawPeer;

// A recording server that does not echo, with one raw peer connected to it whose connect
// notice the server has recorded.
struct ServerWithRawPeer {
  bool Start() {
    server.echo = false;
    if (server.Create(0) != 1) return false;
    peer = std::make_unique<RawPeer>(server.GetLocalPort());
    return peer->IsConnected() && WaitFor([&] { return server.Count(1) == 1; });
  }
  RecordingServer server;
  std::unique_ptr<RawPeer> peer;
};

// An integer socket option of fd; -1 when it cannot be read.
inline int IntOption(int fd, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// A port on which nothing listens (bound once and released), below the ephemeral range.
inline unsigned FreePort() { return static_cast<unsigned>(zv::test::FreeLoopbackPort()); }

}  // namespace zv::nettest
