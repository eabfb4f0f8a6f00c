// CZvMetrics: the counters of what the library does, kept where it happens (a socket that
// sends or receives, the server that accepts or refuses, the remote client that answers a
// request, the writer that fails a store, the pruning, a remote site that connects) and read
// by whoever reports them (the web listener's /metrics). One instance per process, Process():
// the sockets and the archive code that count have no storage root at hand, a process serves
// one station, and a scrape reports the process as a whole (its report port and its remote
// sites alike). Every member is a relaxed atomic, added to without a lock on the paths that
// count; any thread reads them at any time (each value is exact, a read of several is not one
// instant).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class CZvMetrics {
 public:
  // The report protocol's message types (0 create ... 9 read image) and one slot for a request
  // without a known type.
  static constexpr size_t kRequestTypes = 11;
  static constexpr size_t kUnknownRequest = kRequestTypes - 1;
  enum Refusal : size_t { kRefusedLimit, kRefusedPerAddress, kRefusedPeer, kRefusalCount };
  // The stores of the archive writer, in the order of CZvStoreFailureLog::Store.
  static constexpr size_t kStoreKinds = 5;
  enum Prune : size_t { kPruneAge, kPruneSpace, kPruneKinds };
  // HTTP statuses counted one by one, 100 to 599 (the daemon sends no other).
  static constexpr int kFirstStatus = 100;
  static constexpr int kLastStatus = 599;

  using Counter = std::atomic<uint64_t>;
  using Gauge = std::atomic<int64_t>;

  // The process's one instance.
  static CZvMetrics& Process();

  static void Add(Counter& counter, uint64_t n = 1) {
    counter.fetch_add(n, std::memory_order_relaxed);
  }
  static void Add(Gauge& gauge, int64_t n) { gauge.fetch_add(n, std::memory_order_relaxed); }
  static uint64_t Read(const Counter& counter) { return counter.load(std::memory_order_relaxed); }
  static int64_t Read(const Gauge& gauge) { return gauge.load(std::memory_order_relaxed); }

  // A request of that message type (any value; unknown ones share a slot).
  void CountRequest(uint32_t type) {
    Add(requests[type < kUnknownRequest ? type : kUnknownRequest]);
  }
  // An answered HTTP request of that status.
  void CountWebStatus(int status) {
    if (status >= kFirstStatus && status <= kLastStatus)
      Add(webStatuses[static_cast<size_t>(status - kFirstStatus)]);
  }

  // Connections of the report server (accepted and not yet deleted), and those refused at
  // accept, by why.
  Gauge connectionsOpen{0};
  std::array<Counter, kRefusalCount> connectionsRefused{};
  std::array<Counter, kRequestTypes> requests{};
  // Bytes of the report protocol, on every socket (served connections and remote sites).
  Counter bytesSent{0};
  Counter bytesReceived{0};
  std::array<Counter, kStoreKinds> storeFailures{};
  // Pruning runs that looked for something to delete, and the bytes their deletions freed.
  std::array<Counter, kPruneKinds> pruneRuns{};
  std::array<Counter, kPruneKinds> pruneFreedBytes{};
  // Remote sites whose connection is up, and connections made again after one dropped.
  Gauge remoteSitesConnected{0};
  Counter remoteReconnects{0};
  std::array<Counter, kLastStatus - kFirstStatus + 1> webStatuses{};
};
