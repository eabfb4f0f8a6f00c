// The report framing beside plain baselines measured in the same run:
// - frames sent through a report client socket to a report server over loopback (queued in
//   the ring, flushed straight from it, reassembled and dispatched on the server thread),
//   against the same bytes written with one blocking send per frame to a reader thread;
// - reassembly of frames that arrive in one read, against copying the same bytes once;
// - encoding and decoding an event-list response, against copying its records once.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Coding.h"
#include "net/ReportProtocol.h"
#include "net/ZvReportSocketClient.h"
#include "net/ZvReportSocketServer.h"
#include "support/Counter.h"
#include "support/Ratios.h"

namespace {

constexpr int kBody = 4096;
constexpr int kFramesPerBatch = 200;

class CountingServer : public CZvReportSocketServer {
 public:
  ~CountingServer() override { Destroy(); }
  int DispatchPacket(Connection*, const uint8_t*) override {
    frames.Add(1);
    return 1;
  }
  int DispatchConnect(Connection*, int, const sockaddr_in*) override { return 1; }
  zv::bench::Counter frames;
};

class QuietClient : public CZvReportSocketClient {
 public:
  ~QuietClient() override { Destroy(); }
  int DispatchPacket(int, const uint8_t*) override { return 1; }
  int DispatchConnect(int, int connected) override {
    if (connected) this->connected.Add(1);
    return 1;
  }
  zv::bench::Counter connected;
};

void BM_ReportFramesOverLoopback(benchmark::State& state) {
  CountingServer server;
  QuietClient client;
  if (!server.Create(0) || !client.Create(0, "127.0.0.1", server.GetLocalPort())) {
    state.SkipWithError("no loopback");
    return;
  }
  if (!client.connected.WaitFor(1)) {
    state.SkipWithError("not connected");
    return;
  }
  const std::string body(kBody, 'x');
  long sent = 0;
  for (auto _ : state) {
    // A batch fits into the output ring, and the previous one has been received whole.
    for (int i = 0; i < kFramesPerBatch; ++i) {
      if (client.SendReportMessage(body.data(), kBody) < 0) {
        state.SkipWithError("output ring full");
        return;
      }
      ++sent;
    }
    if (!server.frames.WaitFor(sent)) state.SkipWithError("frames lost");
  }
  state.SetBytesProcessed(state.iterations() * kFramesPerBatch * (kBody + 8));
}
BENCHMARK(BM_ReportFramesOverLoopback)->UseRealTime();

// Baseline: one blocking send per frame; a reader thread counts whole frames.
void BM_RawTcpOverLoopbackBaseline(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  int out = socket(AF_INET, SOCK_STREAM, 0);
  connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int in = accept(listener, nullptr, nullptr);
  // As report connections are: a frame's last segment does not wait for an acknowledgement.
  const int one = 1;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  zv::bench::Counter frames;
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    long bytes = 0;
    while (true) {
      ssize_t n = recv(in, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      bytes += n;
      frames.Set(bytes / (kBody + 8));
    }
  });
  std::string frame(kBody + 8, 'x');
  long sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFramesPerBatch; ++i) {
      send(out, frame.data(), frame.size(), 0);
      ++sent;
    }
    if (!frames.WaitFor(sent)) state.SkipWithError("frames lost");
  }
  shutdown(out, SHUT_WR);
  reader.join();
  close(out);
  close(in);
  close(listener);
  state.SetBytesProcessed(state.iterations() * kFramesPerBatch * (kBody + 8));
}
BENCHMARK(BM_RawTcpOverLoopbackBaseline)->UseRealTime();

// Reassembly without a network: all frames are in one read.
class FeedSocket : public CZvReportSocket {
 public:
  ~FeedSocket() override { Close(); }
  int Receive(char* buffer, int size, int) override {
    if (pos >= data.size()) return -1;
    const size_t n = std::min(static_cast<size_t>(size), data.size() - pos);
    memcpy(buffer, data.data() + pos, n);
    pos += n;
    return static_cast<int>(n);
  }
  int Dispatch(const uint8_t* frame) override {
    frames += frame[8];
    return 1;
  }
  std::string data;
  size_t pos = 0;
  long frames = 0;
};

std::string ManyFrames() {
  std::string stream;
  for (int i = 0; i < 256; ++i) {
    const int body = 20 + (i * 37) % 2000;
    std::string frame(static_cast<size_t>(8 + body), static_cast<char>(1));
    zv::coding::PutU32(reinterpret_cast<uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()));
    stream += frame;
  }
  return stream;
}

void BM_ReassembleFrames(benchmark::State& state) {
  FeedSocket s;
  s.data = ManyFrames();
  for (auto _ : state) {
    s.pos = 0;
    s.OnReceive(0);
    benchmark::DoNotOptimize(s.frames);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(s.data.size()));
}
BENCHMARK(BM_ReassembleFrames);

void BM_CopyOnceBaseline(benchmark::State& state) {
  const std::string data = ManyFrames();
  std::vector<char> buffer(data.size());
  for (auto _ : state) {
    memcpy(buffer.data(), data.data(), data.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(data.size()));
}
BENCHMARK(BM_CopyOnceBaseline);

void BM_EventListResponseEncodeDecode(benchmark::State& state) {
  using namespace zv::net;
  const uint32_t n = static_cast<uint32_t>(ListResponse::MaxRecords(kMessageReadSiteDateTimeEvent));
  std::vector<uint8_t> records(n * 169, 7), area(kResponseBufferSize);
  for (auto _ : state) {
    ListResponse r;
    r.messageType = kMessageReadSiteDateTimeEvent;
    r.result = RESULT_MORE;
    r.count = n;
    r.records = records.data();
    const size_t size = r.Encode(area.data(), area.size());
    ListResponse d;
    benchmark::DoNotOptimize(ListResponse::Decode(area.data(), size, &d));
    benchmark::DoNotOptimize(d.records);
  }
}
BENCHMARK(BM_EventListResponseEncodeDecode);

void BM_CopyRecordsBaseline(benchmark::State& state) {
  const size_t n = 387 * 169;
  std::vector<uint8_t> records(n, 7), area(n + 64);
  for (auto _ : state) {
    memcpy(area.data() + 20, records.data(), n);
    benchmark::DoNotOptimize(area.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyRecordsBaseline);

const int registered = [] {
  zv::bench::AddRatio("BM_ReportFramesOverLoopback/real_time",
                      "BM_RawTcpOverLoopbackBaseline/real_time");
  zv::bench::AddRatio("BM_ReassembleFrames", "BM_CopyOnceBaseline");
  zv::bench::AddRatio("BM_EventListResponseEncodeDecode", "BM_CopyRecordsBaseline");
  return 0;
}();

}  // namespace
