// Prints each benchmark's time beside its baseline from the same run. A benchmark names its
// baseline with a counter-free convention: "Ratio:<subject>/<baseline>" pairs are registered
// with AddRatio before the run, and the reporter prints subject time / baseline time after it.
// A benchmark that measures subject and baseline in turns itself reports their ratio as a
// counter; AddCounterRatio lists that counter among the ratios. With --benchmark_repetitions
// the figures are the repetitions' medians (else the last run's).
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

// A ratio a benchmark reports itself: the benchmark's name, its counter, the line's text.
struct CounterRatio {
  std::string benchmark;
  std::string counter;
  std::string text;
};

inline std::vector<CounterRatio>& CounterRatios() {
  static std::vector<CounterRatio> ratios;
  return ratios;
}

// Registers "subject takes x times as long as baseline" for the summary.
inline int AddRatio(const std::string& subject, const std::string& baseline) {
  RatioPairs().emplace_back(subject, baseline);
  return 0;
}

// Registers the counter of benchmark (as the run names it, e.g. "BM_X/real_time") as a ratio
// printed under text.
inline int AddCounterRatio(const std::string& benchmark, const std::string& counter,
                           const std::string& text) {
  CounterRatios().push_back({benchmark, counter, text});
  return 0;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.str();
      // A median, once there, is kept over the repetitions that come with it.
      if (!median && m_medians.count(name) != 0) continue;
      if (median) m_medians[name] = true;
      m_times[name] = run.GetAdjustedRealTime();
      for (const auto& [counter, value] : run.counters) m_counters[name][counter] = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    if (RatioPairs().empty() && CounterRatios().empty()) return;
    printf("\n%-60s %10s\n", "ratio (subject time / baseline time)", "ratio");
    for (const auto& [subject, baseline] : RatioPairs()) {
      auto s = m_times.find(subject);
      auto b = m_times.find(baseline);
      if (s == m_times.end() || b == m_times.end() || b->second <= 0) continue;
      printf("%-60s %10.2f\n", (subject + " / " + baseline).c_str(), s->second / b->second);
    }
    for (const CounterRatio& ratio : CounterRatios()) {
      auto run = m_counters.find(ratio.benchmark);
      if (run == m_counters.end()) continue;
      auto value = run->second.find(ratio.counter);
      if (value == run->second.end()) continue;
      printf("%-60s %10.2f\n", ratio.text.c_str(), value->second);
    }
  }

 private:
  std::map<std::string, double> m_times;
  std::map<std::string, std::map<std::string, double>> m_counters;
  std::map<std::string, bool> m_medians;
};

}  // namespace zv::bench
