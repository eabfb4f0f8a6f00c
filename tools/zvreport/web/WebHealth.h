// The web listener's /healthz and /metrics over a station (read::StationSites::GetFacts).
// Health: 200 with a small JSON when the station can go on recording (its archive folder
// takes a new file, the free space on its file system is above the floor) or 503 with the
// same JSON naming what is wrong in "problems"; each remote site is listed as reached or not
// (one away is not a fault of this station), with the age of the newest event stored. Metrics:
// the process's counters (CZvMetrics) and the gauges read now, as Prometheus text.
//
// Owned by the web server, which keeps the station alive longer; called on the daemon's
// connection threads, several at once: the usage measurements carry their own locks and
// everything else is read afresh per call.
#pragma once

#include <memory>

#include "WebApi.h"
#include "archive/ZvArchiveUsage.h"
#include "read/StationSites.h"

namespace zv::tool::web {

class WebHealth {
 public:
  // Free space under this is a fault when the retention sets no floor of its own.
  static constexpr long long kDefaultFreeFloor = 64LL << 20;

  explicit WebHealth(read::StationSites& station);

  ApiAnswer Health();
  ApiAnswer Metrics();

 private:
  read::StationSites& m_station;
  CZvArchiveUsage m_archiveUsage;
  std::unique_ptr<CZvArchiveUsage> m_cacheUsage;  // caches kept apart from the archive
};

}  // namespace zv::tool::web
