// Prints each benchmark's time beside its baseline from the same run. A benchmark names its
// baseline with a counter-free convention: "Ratio:<subject>/<baseline>" pairs are registered
// with AddRatio before the run, and the reporter prints subject time / baseline time after it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv::bench {

inline std::vector<std::pair<std::string, std::string>>& RatioPairs() {
  static std::vector<std::pair<std::string, std::string>> pairs;
  return pairs;
}

// Registers "subject takes x times as long as baseline" for the summary.
inline int AddRatio(const std::string& subject, const std::string& baseline) {
  RatioPairs().emplace_back(subject, baseline);
  return 0;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    if (RatioPairs().empty()) return;
    printf("\n%-60s %10s\n", "ratio (subject time / baseline time)", "ratio");
    for (const auto& [subject, baseline] : RatioPairs()) {
      auto s = m_times.find(subject);
      auto b = m_times.find(baseline);
      if (s == m_times.end() || b == m_times.end() || b->second <= 0) continue;
      printf("%-60s %10.2f\n", (subject + " / " + baseline).c_str(), s->second / b->second);
    }
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace zv::bench
