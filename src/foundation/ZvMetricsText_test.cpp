/*
 * Runs FormatText on counter sets built inside each test instead of CZvMetrics::Process(), so
 * nothing counted elsewhere shows up in the values. One test walks the text line by line to check
 * its structure; the other reads it back through Samples and compares names and values.
 */
#include "foundation/ZvMetricsText.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using zv::metrics::FormatText;
using zv::metrics::Gauges;

namespace {

// Every sample line, "name{labels}" -> value.
std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The value holds no space, so the last space ends the name even if a label value contained
    // one. A name that came twice would keep its last value only.
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

}  // namespace

// Each metric has its HELP and TYPE before its samples, a zvreport_ name, and _total exactly
// when it is a counter; the text ends with a newline.
TEST(MetricsText, EveryMetricIsDeclaredBeforeItsSamples) {
  CZvMetrics metrics;
  // All four gauges are known here, so the optional metrics appear as well: 11 that are always
  // written and these 4 make the 15 expected below.
  const std::string text = FormatText(metrics, Gauges{1, 2, 3, 4});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::string line, help, typed, type;
  int metricsSeen = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    if (line.rfind("# HELP ", 0) == 0) {
      // "# HELP " has seven characters, so the name starts at 7 and runs to the next space.
      help = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_EQ(help.rfind("zvreport_", 0), 0u);
      EXPECT_GT(line.size(), 7 + help.size() + 1);  // a text follows the name
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      words >> typed >> type;
      // help still holds the name from the latest HELP line, so this fails if a TYPE line lacks
      // its own HELP before it.
      EXPECT_EQ(typed, help);
      // The size test comes first because size() - 6 would wrap around for a shorter name.
      const bool total = typed.size() > 6 && typed.substr(typed.size() - 6) == "_total";
      EXPECT_EQ(type == "counter", total);
      EXPECT_TRUE(type == "counter" || type == "gauge");
      ++metricsSeen;
      continue;
    }
    // The name ends at the brace, or at the space when there are no labels.
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, typed);
  }
  EXPECT_EQ(metricsSeen, 15);
}

// The counters as they stand, each under its labels; gauges not known are left out; the web
// statuses never answered are left out but 200.
TEST(MetricsText, ShowsTheCountersUnderTheirLabels) {
  CZvMetrics metrics;
  CZvMetrics::Add(metrics.connectionsOpen, 3);
  CZvMetrics::Add(metrics.connectionsRefused[CZvMetrics::kRefusedPeer], 2);
  metrics.CountRequest(2);
  metrics.CountRequest(9);
  metrics.CountRequest(9);
  // No known type, so it is counted in the last slot, "unknown".
  metrics.CountRequest(77);
  // More than 32 bits can hold, so a narrowed counter would show.
  CZvMetrics::Add(metrics.bytesSent, 1234567890123ULL);
  CZvMetrics::Add(metrics.bytesReceived, 5);
  // Index 3 is "event" in the order of the stores; the amount defaults to 1.
  CZvMetrics::Add(metrics.storeFailures[3]);
  CZvMetrics::Add(metrics.pruneRuns[CZvMetrics::kPruneSpace]);
  CZvMetrics::Add(metrics.pruneFreedBytes[CZvMetrics::kPruneSpace], 4096);
  CZvMetrics::Add(metrics.remoteSitesConnected, 1);
  CZvMetrics::Add(metrics.remoteReconnects, 6);
  metrics.CountWebStatus(401);
  metrics.CountWebStatus(401);
  metrics.CountWebStatus(99);   // outside 100..599: not counted
  metrics.CountWebStatus(600);

  // The -1 marks the cache size as unknown, and its metric must then be missing from the text.
  std::map<std::string, std::string> s = Samples(FormatText(metrics, Gauges{100, -1, 300, 2}));
  const std::map<std::string, std::string> want = {
      {"zvreport_connections_open", "3"},
      {"zvreport_connections_refused_total{reason=\"peer_not_allowed\"}", "2"},
      {"zvreport_connections_refused_total{reason=\"connection_limit\"}", "0"},
      {"zvreport_requests_total{type=\"read_site\"}", "1"},
      {"zvreport_requests_total{type=\"read_site_date_time_image\"}", "2"},
      {"zvreport_requests_total{type=\"unknown\"}", "1"},
      {"zvreport_requests_total{type=\"create\"}", "0"},
      {"zvreport_sent_bytes_total", "1234567890123"},
      {"zvreport_received_bytes_total", "5"},
      {"zvreport_store_failures_total{store=\"event\"}", "1"},
      {"zvreport_store_failures_total{store=\"image\"}", "0"},
      {"zvreport_prune_runs_total{kind=\"space\"}", "1"},
      {"zvreport_prune_runs_total{kind=\"age\"}", "0"},
      {"zvreport_prune_freed_bytes_total{kind=\"space\"}", "4096"},
      {"zvreport_remote_sites_connected", "1"},
      {"zvreport_remote_sites", "2"},
      {"zvreport_remote_reconnects_total", "6"},
      {"zvreport_archive_bytes", "100"},
      {"zvreport_free_bytes", "300"},
      {"zvreport_web_requests_total{class=\"2xx\",code=\"200\"}", "0"},
      {"zvreport_web_requests_total{class=\"4xx\",code=\"401\"}", "2"},
  };
  for (const auto& [name, value] : want) {
    SCOPED_TRACE(name);
    // Checked before the lookup, since operator[] would insert an empty entry for a missing name.
    ASSERT_EQ(s.count(name), 1u);
    EXPECT_EQ(s[name], value);
  }
  EXPECT_EQ(s.count("zvreport_cache_bytes"), 0u);
  int webSeries = 0;
  for (const auto& [name, value] : s) webSeries += name.rfind("zvreport_web_", 0) == 0 ? 1 : 0;
  // Code 200, shown though it is zero, and 401; the statuses 99 and 600 have left no series.
  EXPECT_EQ(webSeries, 2);
}
