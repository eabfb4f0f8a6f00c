// The logger's two paths and CZvArray's in-order stepping, each beside a baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ZvArray.h"
#include "foundation/ZvLogger.h"
#include "support/Ratios.h"

namespace {

// A call below the configured level: the logger must only compare and return.
void BM_LogFilteredOut(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CZvLogger::Log(LOG_VERBOSE, LOG_INFO, nullptr, "Bench::Filtered", "value %d", 42));
  }
}
BENCHMARK(BM_LogFilteredOut);

// Baseline for the filtered call: an empty function call through a pointer.
int EmptyCall(int level) { return level; }
int (*volatile g_call)(int) = EmptyCall;
void BM_EmptyCallBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_call(LOG_VERBOSE));
}
BENCHMARK(BM_EmptyCallBaseline);

// A written line: formatted and appended to the log file (open, write, close per line).
void BM_LogWritten(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CZvLogger::Log(LOG_ALWAYS, LOG_INFO, nullptr, "Bench::Written", "value %d", 42));
  }
}
BENCHMARK(BM_LogWritten);

// Baseline for the written line: the same text through snprintf and one fopen/fwrite/fclose.
void BM_StdioAppendBaseline(benchmark::State& state) {
  char line[1024];
  for (auto _ : state) {
    int n = snprintf(line, sizeof line, "%08X [%02d/%02d/%02d] %s: value %d\r\n", 1, 1, 1, 2026,
                     "Bench::Written", 42);
    if (FILE* f = fopen(CZvLogger::GetFile(), "a+")) {
      fwrite(line, 1, static_cast<size_t>(n), f);
      fclose(f);
    }
  }
}
BENCHMARK(BM_StdioAppendBaseline);

void BM_ZvArrayGetAtInOrder(benchmark::State& state) {
  CZvArray<int> array;
  for (int i = 0; i < state.range(0); ++i) array.Add(i);
  for (auto _ : state) {
    long sum = 0;
    for (int i = 0; i < array.GetCount(); ++i) sum += array.GetAt(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZvArrayGetAtInOrder)->Arg(1000);

void BM_VectorIndexBaseline(benchmark::State& state) {
  std::vector<int> vector;
  for (int i = 0; i < state.range(0); ++i) vector.push_back(i);
  for (auto _ : state) {
    long sum = 0;
    for (size_t i = 0; i < vector.size(); ++i) {
      benchmark::DoNotOptimize(vector[i]);
      sum += vector[i];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorIndexBaseline)->Arg(1000);

const int registered = [] {
  zv::bench::AddRatio("BM_LogFilteredOut", "BM_EmptyCallBaseline");
  zv::bench::AddRatio("BM_LogWritten", "BM_StdioAppendBaseline");
  zv::bench::AddRatio("BM_ZvArrayGetAtInOrder/1000", "BM_VectorIndexBaseline/1000");
  return 0;
}();

}  // namespace
