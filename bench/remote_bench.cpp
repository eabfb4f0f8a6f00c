// Reading a 20,000-event session from another station through the report protocol on
// loopback (pages as large as the response area allows, a fresh cache each time) beside
// reading it locally through the read API and beside a bare request/response loop over
// loopback with the same frame sizes, apart and in turns (the two in the same iterations,
// which gives their ratio in wall and in CPU time on a machine whose load comes and goes);
// twenty pictures of about 1 MiB read from another station (a fresh cache each time, the cache
// write included) beside reading them locally through the read API, beside the bare loop with
// picture-sized frames and beside the least such a read costs here by hand (PictureFloor); and
// the round-trip rate of single Close requests against the bare loop with Close-sized frames.
// A reader whose read answers "more" with nothing sleeps until the remote site reports that a
// response has arrived (OnUpdate); nothing spins.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "net/ReportProtocol.h"
#include "remote/ZvReportRemoteClient.h"
#include "support/Ratios.h"
#include "support/RemoteStations.h"
#include "support/TempDir.h"

namespace {

using namespace zv::test;

constexpr int kEvents = 20000;
const ReportStamp kStamp{{26, 12, 16}, 10, 0, 0};
constexpr int kPictures = 20;
// The largest picture one response carries: 1 MiB less the frame's fixed fields.
constexpr uint32_t kPictureBytes = CZvReportRemoteClient::kMaxImageBytes;
const ReportStamp kPictureStamp{{26, 12, 15}, 9, 0, 0};
// A reader that waits for an update longer than this reads again all the same (a repeat that
// the site paces sends nothing back); a run that needs it shows in the counter "fallbacks".
constexpr int kUpdateWaitMs = 100;
// The most event records one response carries.
constexpr int kPage = static_cast<int>((zv::net::kResponseAreaSize - 32) / zv::archive::kEventRecordSize);

struct Fixture {
  TempDir dir;
  SourceArchive source{dir / "first"};
  ServingStation serving;
  Fixture() {
    source.Add(kStamp, kEvents, 1);
    SourceSession& pictures = source.Add(kPictureStamp, 1, 2);
    for (int i = 0; i < kPictures; ++i) pictures.pictures[i] = Bytes(kPictureBytes, 100 + i);
    source.Write();
    serving.Serve(&source.provider);
    if (!serving.Listen()) std::abort();
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture;  // kept for the process: the server thread runs on
  return *fixture;
}

long g_fallbacks = 0;  // update waits that ran out (the bench thread only)

// What the whole process (every thread) has used so far: wall time, CPU time and context
// switches.
struct ProcessSample {
  double wallUs;
  double cpuUs;
  long switches;
};

ProcessSample SampleProcess() {
  timespec wall{};
  clock_gettime(CLOCK_MONOTONIC, &wall);
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(wall.tv_sec) * 1e6 + static_cast<double>(wall.tv_nsec) / 1e3,
          static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3,
          usage.ru_nvcsw + usage.ru_nivcsw};
}

// What the timed part of the runs cost the whole process (every thread): CPU time and context
// switches, reported per run as the counters "cpu_us" and "switches". On a shared machine the
// wall time is noisy; these show what a change saves whatever else runs.
class ProcessCost {
 public:
  void Resume() { m_start = SampleProcess(); }
  void Pause() {
    const ProcessSample now = SampleProcess();
    m_cpuUs += now.cpuUs - m_start.cpuUs;
    m_switches += now.switches - m_start.switches;
  }
  void Report(benchmark::State& state) const {
    const double runs = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1;
    state.counters["cpu_us"] = m_cpuUs / runs;
    state.counters["switches"] = static_cast<double>(m_switches) / runs;
  }

 private:
  ProcessSample m_start{};
  double m_cpuUs = 0;
  long m_switches = 0;
};

// Calls read (which returns a read API result and whether it brought anything) until it
// answers something else than RESULT_MORE; after a "more" with nothing it sleeps until the
// providers report an update.
template <class Read>
int ReadUntilDone(Reader& reader, Read read) {
  while (true) {
    const uint64_t seen = reader.Updates();
    bool brought = false;
    const int result = read(&brought);
    if (result != RESULT_MORE) return result;
    if (!brought && !reader.WaitForUpdate(seen, kUpdateWaitMs)) ++g_fallbacks;
  }
}

// Reads every event record of the session through reader.
int64_t ReadSession(Reader& reader, const std::string& path) {
  int handle = -1;
  reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, path.c_str(), &kStamp, &handle, -1);
  static std::vector<uint8_t> buffer(static_cast<size_t>(kPage) * zv::archive::kEventRecordSize);
  int64_t position = 0;
  ReadUntilDone(reader, [&](bool* brought) {
    int count = 0;
    const int result =
        reader.ReadSiteDateTimeEvent(handle, &position, buffer.data(), kPage, &count);
    *brought = count > 0;
    return result;
  });
  reader.ReadClose(handle);
  return position;
}

// Reads the session's pictures one after another through one handle; the bytes read.
int64_t ReadPictures(Reader& reader, const std::string& path) {
  int handle = -1;
  reader.ReadCreate(READ_SITE_DATE_TIME_IMAGE, path.c_str(), &kPictureStamp, &handle, -1);
  // Kept from run to run, as the session's record buffer is: a run does not pay for the first
  // touch of a fresh 1 MiB buffer, whose pages the station set up between runs may have taken.
  static CZvImageJPEG image;
  int64_t bytes = 0;
  for (int64_t i = 0; i < kPictures; ++i) {
    const int result = ReadUntilDone(reader, [&](bool* brought) {
      int64_t number = i;
      *brought = false;
      return reader.ReadSiteDateTimeImage(handle, &number, &image);
    });
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (result != RESULT_DONE || !image.GetBuffer(&data, &size)) break;
    bytes += size;
  }
  reader.ReadClose(handle);
  return bytes;
}

// A reading station of its own for each run, with a fresh cache; the old cache goes after it.
template <class Run>
void RemoteRuns(benchmark::State& state, const char* prefix, Run run) {
  Fixture& f = Shared();
  int n = 0;
  g_fallbacks = 0;
  ProcessCost cost;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string cache = f.dir / (prefix + std::to_string(n++));
    auto station = std::make_unique<ReadingStation>("North", cache, f.serving.Port());
    station->WaitConnected();
    state.ResumeTiming();
    cost.Resume();
    if (!run(station->reader)) state.SkipWithError("short read");
    cost.Pause();
    state.PauseTiming();
    station.reset();
    // Each run writes a fresh cache; the old ones go, so that their writeback does not pile up.
    std::filesystem::remove_all(cache);
    state.ResumeTiming();
  }
  state.counters["fallbacks"] = static_cast<double>(g_fallbacks);
  cost.Report(state);
}

void BM_RemoteReadSession(benchmark::State& state) {
  RemoteRuns(state, "cache", [](Reader& reader) {
    return ReadSession(reader, "North\\Local") == kEvents;
  });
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

void BM_RemoteReadPictures(benchmark::State& state) {
  RemoteRuns(state, "pictures", [](Reader& reader) {
    return ReadPictures(reader, "North\\Local") == int64_t{kPictures} * kPictureBytes;
  });
  state.SetBytesProcessed(state.iterations() * kPictures * int64_t{kPictureBytes});
}
BENCHMARK(BM_RemoteReadPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalReadPictures(benchmark::State& state) {
  Fixture& f = Shared();
  Reader reader;
  reader.Link(&f.source.provider);
  for (auto _ : state)
    if (ReadPictures(reader, "Local") != int64_t{kPictures} * kPictureBytes)
      state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kPictures * int64_t{kPictureBytes});
  reader.Unlink(nullptr);
}
BENCHMARK(BM_LocalReadPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two blocking sockets connected over loopback, both without Nagle's delay: *client gets one
// end, the other is returned.
int ConnectedPair(int* client) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  *client = socket(AF_INET, SOCK_STREAM, 0);
  connect(*client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int server = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return server;
}

// A bare request/response loop over loopback: blocking sockets, fixed frame sizes.
class BareLoop {
 public:
  BareLoop(size_t request, size_t response) : m_request(request), m_response(response) {
    const int server = ConnectedPair(&m_client);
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

// The bare loop with the frame sizes of the remote session read.
class SessionLoop : public BareLoop {
 public:
  SessionLoop()
      : BareLoop(8 + 40, 8 + 23 + static_cast<size_t>(kPage) * zv::archive::kEventRecordSize) {}
  // The same exchanges as the remote read: one Create, the pages, one Close.
  bool Session() {
    const int pages = (kEvents + kPage - 1) / kPage;
    for (int i = 0; i < pages + 2; ++i)
      if (!RoundTrip()) return false;
    return true;
  }
};

void BM_BareLoopSession(benchmark::State& state) {
  SessionLoop loop;
  ProcessCost cost;
  cost.Resume();
  for (auto _ : state) loop.Session();
  cost.Pause();
  cost.Report(state);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareLoopSession)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  return values[middle];
}

// The remote session read and the bare loop's exchanges in turns, in the same iterations:
// each iteration reads the session from the other station once (a fresh cache, as
// BM_RemoteReadSession does) and makes the loop's exchanges once, the one or the other first
// by turns, and the counters are the medians over the iterations of each pair's ratio, in wall
// time ("wall_ratio") and in the CPU time of the whole process ("cpu_ratio"), beside the
// median wall time of each half ("remote_ms", "loop_ms"). Load that comes and goes on a shared
// machine falls on both halves of a pair alike, which it does not when the two benchmarks run
// seconds apart.
// The session read's goal (within twice the loop) is the wall-time ratio: the next page is
// asked for before the one that came is written to the cache, so the station works meanwhile,
// and with cores to spare the read takes about as long as the loop. The CPU time is not the
// quieter figure: most of the loop's is the cost of waking a thread on an idle core, which
// varies with where the threads run, and the read wakes three threads a page (the serving
// connection's, the reading socket's, the reader) against the loop's two. Where every thread
// of the process shares one core (taskset -c N, or a machine whose every core is busy), both
// ratios come to what the threads do, well above 2: writing the fresh cache file's pages
// alone costs more there than the whole loop.
void BM_RemoteSessionBesideLoop(benchmark::State& state) {
  Fixture& f = Shared();
  SessionLoop loop;
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> remoteMs;
  std::vector<double> loopMs;
  int n = 0;
  g_fallbacks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string cache = f.dir / ("beside" + std::to_string(n));
    auto station = std::make_unique<ReadingStation>("North", cache, f.serving.Port());
    station->WaitConnected();
    state.ResumeTiming();
    ProcessSample remote{};
    ProcessSample bare{};
    const auto timed = [](ProcessSample* cost, const auto& work) {
      const ProcessSample start = SampleProcess();
      const bool ok = work();
      const ProcessSample end = SampleProcess();
      *cost = {end.wallUs - start.wallUs, end.cpuUs - start.cpuUs, end.switches - start.switches};
      return ok;
    };
    const auto readRemote = [&] {
      return ReadSession(station->reader, "North\\Local") == kEvents;
    };
    const auto exchange = [&] { return loop.Session(); };
    const bool ok = n % 2 == 0 ? timed(&remote, readRemote) && timed(&bare, exchange)
                               : timed(&bare, exchange) && timed(&remote, readRemote);
    if (!ok) state.SkipWithError("short read");
    ++n;
    if (ok && bare.wallUs > 0 && bare.cpuUs > 0) {
      wall.push_back(remote.wallUs / bare.wallUs);
      cpu.push_back(remote.cpuUs / bare.cpuUs);
      remoteMs.push_back(remote.wallUs / 1e3);
      loopMs.push_back(bare.wallUs / 1e3);
    }
    state.PauseTiming();
    station.reset();
    std::filesystem::remove_all(cache);
    state.ResumeTiming();
  }
  state.counters["fallbacks"] = static_cast<double>(g_fallbacks);
  state.counters["wall_ratio"] = Median(wall);
  state.counters["cpu_ratio"] = Median(cpu);
  state.counters["remote_ms"] = Median(remoteMs);
  state.counters["loop_ms"] = Median(loopMs);
}
BENCHMARK(BM_RemoteSessionBesideLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLoopPictures(benchmark::State& state) {
  // The same exchanges as the remote picture reads: one image request and one whole image
  // response frame per picture.
  BareLoop loop(zv::net::kFrameHeaderSize + zv::net::ImageRequest::kSize,
                zv::net::kFrameHeaderSize + zv::net::ImageResponse::BodySize(kPictureBytes));
  for (auto _ : state)
    for (int i = 0; i < kPictures; ++i)
      if (!loop.RoundTrip()) state.SkipWithError("loop broken");
  state.SetBytesProcessed(state.iterations() * kPictures * int64_t{kPictureBytes});
}
BENCHMARK(BM_BareLoopPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The least a picture read from another station can cost on this machine, by hand and without
// the library: the serving side sends each picture file with sendfile (no copy through its
// memory); the reading side receives the picture, asks for the next one at once (one request
// ahead), writes the picture beside its cache name and renames it, and reads it back.
class PictureFloor {
 public:
  explicit PictureFloor(const std::string& dir) : m_dir(dir) {
    std::filesystem::create_directories(m_dir);
    const std::string bytes = Bytes(kPictureBytes, 7);
    for (int i = 0; i < kPictures; ++i) {
      const int fd = open(Source(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
      close(fd);
    }
    const int server = ConnectedPair(&m_client);
    m_server = std::thread([this, server] {
      int32_t number = 0;
      while (recv(server, &number, sizeof number, MSG_WAITALL) == sizeof number) {
        const int fd = open(Source(number).c_str(), O_RDONLY | O_CLOEXEC);
        off_t offset = 0;
        for (size_t left = kPictureBytes; left > 0 && fd >= 0;) {
          const ssize_t sent = sendfile(server, fd, &offset, left);
          if (sent <= 0) break;
          left -= static_cast<size_t>(sent);
        }
        if (fd >= 0) close(fd);
      }
      close(server);
    });
  }
  ~PictureFloor() {
    shutdown(m_client, SHUT_RDWR);
    close(m_client);
    m_server.join();
  }
  // Reads the twenty pictures into the cache folder given; false when the loop broke.
  bool Read(const std::string& cache) {
    static std::vector<char> in(kPictureBytes), back(kPictureBytes);
    std::filesystem::create_directories(cache);
    if (!Ask(0)) return false;
    for (int i = 0; i < kPictures; ++i) {
      if (recv(m_client, in.data(), in.size(), MSG_WAITALL) != static_cast<ssize_t>(in.size()))
        return false;
      if (i + 1 < kPictures && !Ask(i + 1)) return false;
      const std::string file = cache + "/image" + std::to_string(i) + ".jpg";
      const std::string part = file + ".part";
      int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) return false;
      close(fd);
      if (rename(part.c_str(), file.c_str()) != 0) return false;
      fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || read(fd, back.data(), back.size()) != static_cast<ssize_t>(back.size()))
        return false;
      close(fd);
    }
    return true;
  }

 private:
  std::string Source(int number) const { return m_dir + "/source" + std::to_string(number); }
  bool Ask(int32_t number) {
    return send(m_client, &number, sizeof number, MSG_NOSIGNAL) == sizeof number;
  }
  std::string m_dir;
  int m_client = -1;
  std::thread m_server;
};

void BM_FloorPictures(benchmark::State& state) {
  Fixture& f = Shared();
  PictureFloor floor(f.dir / "floor");
  int n = 0;
  for (auto _ : state) {
    const std::string cache = f.dir / ("floor-cache" + std::to_string(n++));
    if (!floor.Read(cache)) state.SkipWithError("loop broken");
    state.PauseTiming();
    std::filesystem::remove_all(cache);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kPictures * int64_t{kPictureBytes});
}
BENCHMARK(BM_FloorPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoteCloseRoundTrip(benchmark::State& state) {
  Fixture& f = Shared();
  ReadingStation station("North", f.dir / "close-cache", f.serving.Port());
  station.WaitConnected();
  g_fallbacks = 0;
  for (auto _ : state) {
    // Open and close a handle: the Create and the Close each make one round trip.
    int handle = -1;
    station.reader.ReadCreate(READ_SITE_DATE, "North\\Local", nullptr, &handle, -1);
    station.reader.ReadClose(handle);
    // Released once the Close is answered; each response is reported to the reader.
    HandleRemoteInfo info;
    while (true) {
      const uint64_t seen = station.reader.Updates();
      if (!station.site.GetRemoteInfo(0, &info)) break;
      if (!station.reader.WaitForUpdate(seen, kUpdateWaitMs)) ++g_fallbacks;
    }
  }
  state.counters["fallbacks"] = static_cast<double>(g_fallbacks);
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
  zv::bench::AddCounterRatio("BM_RemoteSessionBesideLoop/real_time", "wall_ratio",
                             "remote session read / bare loop, in turns: wall time");
  zv::bench::AddCounterRatio("BM_RemoteSessionBesideLoop/real_time", "cpu_ratio",
                             "remote session read / bare loop, in turns: process CPU time");
  zv::bench::AddRatio("BM_RemoteReadSession/real_time", "BM_LocalReadSession/real_time");
  zv::bench::AddRatio("BM_RemoteReadPictures/real_time", "BM_LocalReadPictures/real_time");
  zv::bench::AddRatio("BM_RemoteReadPictures/real_time", "BM_BareLoopPictures/real_time");
  zv::bench::AddRatio("BM_FloorPictures/real_time", "BM_LocalReadPictures/real_time");
  zv::bench::AddRatio("BM_RemoteReadPictures/real_time", "BM_FloorPictures/real_time");
  zv::bench::AddRatio("BM_RemoteCloseRoundTrip/real_time", "BM_BareLoopSmall/real_time");
  return 0;
}();

}  // namespace
