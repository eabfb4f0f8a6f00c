// Reading a 20,000-event session from another station through the report protocol on
// loopback (pages as large as the response area allows, a fresh cache each time) beside
// reading it locally through the read API and beside a bare request/response loop over
// loopback with the same frame sizes; and the round-trip rate of single Close requests
// against the bare loop with Close-sized frames.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "net/ReportProtocol.h"
#include "support/Ratios.h"
#include "support/RemoteStations.h"
#include "support/TempDir.h"

namespace {

using namespace zv::test;

constexpr int kEvents = 20000;
const ReportStamp kStamp{{26, 12, 16}, 10, 0, 0};
// The most event records one response carries.
constexpr int kPage = static_cast<int>((zv::net::kResponseAreaSize - 32) / zv::archive::kEventRecordSize);

struct Fixture {
  TempDir dir;
  SourceArchive source{dir / "first"};
  ServingStation serving;
  Fixture() {
    source.Add(kStamp, kEvents, 1);
    source.Write();
    serving.Serve(&source.provider);
    if (!serving.Listen()) std::abort();
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture;  // kept for the process: the server thread runs on
  return *fixture;
}

// Reads every event record of the session through reader, polling without sleeping.
int64_t ReadSession(CZvReportLoaderClient& reader, const std::string& path) {
  int handle = -1;
  reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, path.c_str(), &kStamp, &handle, -1);
  static std::vector<uint8_t> buffer(static_cast<size_t>(kPage) * zv::archive::kEventRecordSize);
  int64_t position = 0;
  int result = RESULT_MORE;
  while (result == RESULT_MORE) {
    int count = 0;
    result = reader.ReadSiteDateTimeEvent(handle, &position, buffer.data(), kPage, &count);
    if (result == RESULT_MORE && count == 0) std::this_thread::yield();
  }
  reader.ReadClose(handle);
  return position;
}

void BM_RemoteReadSession(benchmark::State& state) {
  Fixture& f = Shared();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto station = std::make_unique<ReadingStation>("North", f.dir / ("cache" + std::to_string(run++)),
                                                    f.serving.Port());
    station->WaitConnected();
    state.ResumeTiming();
    if (ReadSession(station->reader, "North\\Local") != kEvents) state.SkipWithError("short read");
    state.PauseTiming();
    station.reset();
    // Each run writes a fresh cache; the old ones go, so that their writeback does not pile up.
    std::filesystem::remove_all(f.dir / ("cache" + std::to_string(run - 1)));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_RemoteReadSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalReadSession(benchmark::State& state) {
  Fixture& f = Shared();
  Reader reader;
  reader.Link(&f.source.provider);
  for (auto _ : state) benchmark::DoNotOptimize(ReadSession(reader, "Local"));
  state.SetItemsProcessed(state.iterations() * kEvents);
  reader.Unlink(nullptr);
}
BENCHMARK(BM_LocalReadSession)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare request/response loop over loopback: blocking sockets, fixed frame sizes.
class BareLoop {
 public:
  BareLoop(size_t request, size_t response) : m_request(request), m_response(response) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 1);
    m_client = socket(AF_INET, SOCK_STREAM, 0);
    connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_server = std::thread([this, server] {
      std::vector<char> in(m_request), out(m_response, 'x');
      while (Exchange(server, in.data(), m_request, nullptr, 0) && !m_stop)
        Exchange(server, nullptr, 0, out.data(), m_response);
      close(server);
    });
  }
  ~BareLoop() {
    m_stop = true;
    shutdown(m_client, SHUT_RDWR);
    close(m_client);
    m_server.join();
  }
  // One round trip from the client side.
  bool RoundTrip() {
    static std::vector<char> out(1 << 20, 'r'), in(1 << 20);
    return Exchange(m_client, nullptr, 0, out.data(), m_request) &&
           Exchange(m_client, in.data(), m_response, nullptr, 0);
  }

 private:
  static bool Exchange(int fd, char* in, size_t inLength, const char* out, size_t outLength) {
    for (size_t done = 0; done < outLength;) {
      ssize_t n = send(fd, out + done, outLength - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    for (size_t done = 0; done < inLength;) {
      ssize_t n = recv(fd, in + done, inLength - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  size_t m_request, m_response;
  int m_client = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_server;
};

void BM_BareLoopSession(benchmark::State& state) {
  // The same exchanges as the remote read: one Create, the pages, one Close.
  BareLoop loop(8 + 40, 8 + 23 + static_cast<size_t>(kPage) * zv::archive::kEventRecordSize);
  const int pages = (kEvents + kPage - 1) / kPage;
  for (auto _ : state)
    for (int i = 0; i < pages + 2; ++i) loop.RoundTrip();
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareLoopSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoteCloseRoundTrip(benchmark::State& state) {
  Fixture& f = Shared();
  ReadingStation station("North", f.dir / "close-cache", f.serving.Port());
  station.WaitConnected();
  for (auto _ : state) {
    // Open and close a handle: the Create and the Close each make one round trip.
    int handle = -1;
    station.reader.ReadCreate(READ_SITE_DATE, "North\\Local", nullptr, &handle, -1);
    station.reader.ReadClose(handle);
    // Released once the Close is answered; polled without sleeping, as the read is.
    HandleRemoteInfo info;
    while (station.site.GetRemoteInfo(0, &info)) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RemoteCloseRoundTrip)->UseRealTime();

void BM_BareLoopSmall(benchmark::State& state) {
  BareLoop loop(8 + 8, 8 + 8);
  for (auto _ : state) {
    loop.RoundTrip();
    loop.RoundTrip();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BareLoopSmall)->UseRealTime();

const int registered = [] {
  zv::bench::AddRatio("BM_RemoteReadSession/real_time", "BM_BareLoopSession/real_time");
  zv::bench::AddRatio("BM_RemoteReadSession/real_time", "BM_LocalReadSession/real_time");
  zv::bench::AddRatio("BM_RemoteCloseRoundTrip/real_time", "BM_BareLoopSmall/real_time");
  return 0;
}();

}  // namespace
