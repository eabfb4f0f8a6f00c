// The cost of routing a read through the read API: ReadSiteDateTimeEvent through one and
// through three levels of providers, beside calling the provider's DoReadSiteDateTimeEvent
// directly on the same in-memory site.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/FakeLoaderProvider.h"
#include "support/Ratios.h"

using zv::test::FakeLoaderProvider;
using zv::test::TestLoaderClient;

namespace {

const ReportStamp kStamp{{26, 12, 16}, 10, 0, 0};
constexpr int kEvents = 1000;

// An event takes 169 bytes here, the same size the page buffer below is built from, so the site
// holds 169,000 bytes and the session is exactly 100 pages of 10.
void Fill(FakeLoaderProvider& site) { site.events.assign(kEvents * 169, 0x5A); }

// Reads the whole session in pages of 10, starting over at the end.
template <class Read>
void PageThrough(benchmark::State& state, Read read) {
  // The read is a template parameter, so the lambda is called directly and no std::function call
  // is added to the routing being measured.
  uint8_t records[10 * 169];
  int64_t position = 0;
  for (auto _ : state) {
    int count = 0;
    // The handle stays open between passes: going back to position 0 starts the session again
    // without timing another ReadCreate.
    if (read(&position, records, &count) == RESULT_DONE) position = 0;
    benchmark::DoNotOptimize(records[0]);
  }
  state.SetItemsProcessed(state.iterations() * 10);
}

void BM_DirectDoRead(benchmark::State& state) {
  FakeLoaderProvider site("Local");
  Fill(site);
  int handle = -1;
  // The provider itself is asked, so the path is null and the parent handle 0; the routed
  // benchmarks pass a path and -1.
  site.ReadCreate(READ_SITE_DATE_TIME_EVENT, nullptr, &kStamp, &handle, 0);
  PageThrough(state, [&](int64_t* position, uint8_t* records, int* count) {
    return site.DoReadSiteDateTimeEvent(handle, position, records, 10, count);
  });
}
BENCHMARK(BM_DirectDoRead);

void BM_RoutedOneLevel(benchmark::State& state) {
  TestLoaderClient reader;
  FakeLoaderProvider site("Local");
  Fill(site);
  reader.Link(&site);
  int handle = -1;
  reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &handle, -1);
  PageThrough(state, [&](int64_t* position, uint8_t* records, int* count) {
    return reader.ReadSiteDateTimeEvent(handle, position, records, 10, count);
  });
}
BENCHMARK(BM_RoutedOneLevel);

void BM_RoutedThreeLevels(benchmark::State& state) {
  TestLoaderClient reader;
  FakeLoaderProvider remote("Remote"), north("North"), site("Local");
  Fill(site);
  reader.Link(&remote);
  // Each link adds one level, in the order of the names in the path opened below. Only the last
  // site is filled, so the events lie at the end of the chain.
  remote.CZvReportLoaderClient::Link(&north);
  north.CZvReportLoaderClient::Link(&site);
  int handle = -1;
  reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Remote\\North\\Local", &kStamp, &handle, -1);
  PageThrough(state, [&](int64_t* position, uint8_t* records, int* count) {
    return reader.ReadSiteDateTimeEvent(handle, position, records, 10, count);
  });
}
BENCHMARK(BM_RoutedThreeLevels);

const int registered = [] {
  zv::bench::AddRatio("BM_RoutedOneLevel", "BM_DirectDoRead");
  zv::bench::AddRatio("BM_RoutedThreeLevels", "BM_DirectDoRead");
  return 0;
}();

}  // namespace
