/*
 * Turns the counters and gauges into one text in a single pass. FormatText appends to a local
 * Text, using One for a plain metric, Labelled for an array of counters, and Head with its own
 * loop of Sample for the web statuses, then moves the string out. The name tables are matched to
 * the counter arrays by index alone, so a new order in CZvMetrics needs the same change here.
 * Counters are loaded one after another, so values in one text can stem from slightly different
 * moments.
 */
#include "foundation/ZvMetricsText.h"

#include <array>
#include <cstdio>

namespace zv::metrics {
namespace {

// The label values, in the order of CZvMetrics' arrays.
constexpr const char* kRequestTypes[CZvMetrics::kRequestTypes] = {
    "create",
    "close",
    "read_site",
    "read_site_date",
    "read_site_date_time",
    "read_site_date_time_background",
    "read_site_date_time_filter_event",
    "read_site_date_time_filter_source",
    "read_site_date_time_event",
    "read_site_date_time_image",
    "unknown"};
// In these tables a name too many does not compile, but one too few leaves a null pointer at the
// end, which Labelled would then add to a string.
constexpr const char* kRefusals[CZvMetrics::kRefusalCount] = {"connection_limit",
                                                              "address_limit", "peer_not_allowed"};
constexpr const char* kStores[CZvMetrics::kStoreKinds] = {"sensor", "filter", "background",
                                                          "event", "image"};
constexpr const char* kPrunes[CZvMetrics::kPruneKinds] = {"age", "space"};

class Text {
 public:
  // Call it once per metric, before its samples. The help text is copied as it stands, so it must
  // hold no line break or backslash, which the format would want escaped.
  void Head(const char* name, const char* type, const char* help) {
    m_text += "# HELP ";
    m_text += name;
    m_text += ' ';
    m_text += help;
    m_text += "\n# TYPE ";
    m_text += name;
    m_text += ' ';
    m_text += type;
    m_text += '\n';
  }
  // name{labels} value; labels may be empty.
  template <class VALUE>
  void Sample(const char* name, const std::string& labels, VALUE value) {
    // With the labels kind="age" and the value 0 this appends name{kind="age"} 0 and a line end.
    // Without labels the braces are left out as well.
    m_text += name;
    if (!labels.empty()) m_text += "{" + labels + "}";
    m_text += ' ';
    m_text += std::to_string(value);
    m_text += '\n';
  }
  // One metric with no labels.
  template <class VALUE>
  void One(const char* name, const char* type, const char* help, VALUE value) {
    Head(name, type, help);
    Sample(name, "", value);
  }
  // One sample per label value of `label`.
  template <size_t N>
  void Labelled(const char* name, const char* help, const char* label,
                const std::array<CZvMetrics::Counter, N>& counters,
                const char* const (&values)[N]) {
    // N is deduced from both the counters and the names, so arrays of different length do not
    // compile. Zero counters are written too, which keeps every label value present from the
    // start.
    Head(name, "counter", help);
    for (size_t i = 0; i < N; ++i)
      Sample(name, std::string(label) + "=\"" + values[i] + "\"", CZvMetrics::Read(counters[i]));
  }
  // Moves the text out, so it has to be the last call on the object.
  std::string Take() { return std::move(m_text); }

 private:
  std::string m_text;
};

}  // namespace

std::string FormatText(const CZvMetrics& m, const Gauges& gauges) {
  Text t;
  t.One("zvreport_connections_open", "gauge", "Report protocol connections open now.",
        static_cast<long long>(CZvMetrics::Read(m.connectionsOpen)));
  t.Labelled("zvreport_connections_refused_total",
             "Report protocol connections refused when accepted, by reason.", "reason",
             m.connectionsRefused, kRefusals);
  t.Labelled("zvreport_requests_total", "Report protocol requests received, by message type.",
             "type", m.requests, kRequestTypes);
  t.One("zvreport_sent_bytes_total", "counter", "Report protocol bytes sent.",
        CZvMetrics::Read(m.bytesSent));
  t.One("zvreport_received_bytes_total", "counter", "Report protocol bytes received.",
        CZvMetrics::Read(m.bytesReceived));
  t.Labelled("zvreport_store_failures_total", "Stores into the archive that failed, by store.",
             "store", m.storeFailures, kStores);
  t.Labelled("zvreport_prune_runs_total", "Pruning runs of the archive, by bound.", "kind",
             m.pruneRuns, kPrunes);
  t.Labelled("zvreport_prune_freed_bytes_total", "Bytes freed by pruning, by bound.", "kind",
             m.pruneFreedBytes, kPrunes);
  t.One("zvreport_remote_sites_connected", "gauge", "Remote sites whose connection is up.",
        static_cast<long long>(CZvMetrics::Read(m.remoteSitesConnected)));
  // Zero is a known value and is shown; a negative one drops the metric together with its HELP and
  // TYPE lines. The other gauges below follow the same rule.
  if (gauges.remoteSites >= 0)
    t.One("zvreport_remote_sites", "gauge", "Remote sites configured.",
          static_cast<long long>(gauges.remoteSites));
  t.One("zvreport_remote_reconnects_total", "counter",
        "Connections to remote sites made again after one dropped.",
        CZvMetrics::Read(m.remoteReconnects));
  if (gauges.archiveBytes >= 0)
    t.One("zvreport_archive_bytes", "gauge", "Bytes the local archive takes on disk.",
          gauges.archiveBytes);
  if (gauges.cacheBytes >= 0)
    t.One("zvreport_cache_bytes", "gauge", "Bytes the remote sites' caches take on disk.",
          gauges.cacheBytes);
  if (gauges.freeBytes >= 0)
    t.One("zvreport_free_bytes", "gauge",
          "Bytes left for writers on the archive's file system.", gauges.freeBytes);

  // Labelled does not serve here, because each sample has two labels and most of the 500 slots are
  // to be skipped.
  const char* web = "zvreport_web_requests_total";
  t.Head(web, "counter", "Web requests answered, by HTTP status.");
  for (size_t i = 0; i < m.webStatuses.size(); ++i) {
    const int status = CZvMetrics::kFirstStatus + static_cast<int>(i);
    // Loaded once into a local, so the value tested is the value printed even while other threads
    // count.
    const uint64_t count = CZvMetrics::Read(m.webStatuses[i]);
    // The statuses never sent are left out; 200 is always there, so the metric is never empty.
    if (count == 0 && status != 200) continue;
    char labels[48];
    // Integer division gives the class: 404 becomes class="4xx",code="404", which is 22 characters
    // and fits the buffer easily.
    snprintf(labels, sizeof labels, "class=\"%dxx\",code=\"%d\"", status / 100, status);
    t.Sample(web, labels, count);
  }
  return t.Take();
}

}  // namespace zv::metrics
