// The process's counters (CZvMetrics) and the gauges read when they are asked for, in the
// Prometheus text exposition format (version 0.0.4): every metric named zvreport_*, with its
// # HELP and # TYPE lines, counters ending in _total, the request type, refusal, store, prune
// kind and HTTP status as labels. Pure functions; any thread.
#pragma once

#include <string>

#include "foundation/ZvMetrics.h"

namespace zv::metrics {

// The content type of the text.
constexpr const char* kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Read at the time of asking; a negative value is unknown and leaves its metric out.
struct Gauges {
  long long archiveBytes = -1;  // the local archive on disk (caches not included)
  long long cacheBytes = -1;    // the remote sites' caches on disk
  long long freeBytes = -1;     // what the archive's file system has left for its writers
  int remoteSites = -1;         // remote sites configured
};

std::string FormatText(const CZvMetrics& metrics, const Gauges& gauges);

}  // namespace zv::metrics
