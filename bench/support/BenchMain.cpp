// The main of every benchmark: logging goes to a temporary file at level 0 (errors only),
// then Google Benchmark runs and each binary prints its ratios against the baselines it
// measured in the same run (see Ratios.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "foundation/ZvLogger.h"
#include "support/Ratios.h"

int main(int argc, char** argv) {
  std::string ini = "/tmp/zvbench-" + std::to_string(getpid()) + ".ini";
  if (FILE* f = fopen(ini.c_str(), "w")) {
    fprintf(f, "[LOGGER]\nFLAGS=1\nLEVEL=0\nFILE=/tmp/zvbench.log\n");
    fclose(f);
  }
  CZvLogger::Init(ini.c_str());
  std::remove(ini.c_str());
  benchmark::Initialize(&argc, argv);
  zv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
