// The day at a glance: how many events of one date (by their own time) fell in each 10 minutes
// of it, at a site, with the sensor and filter criteria of a search. Read through HistorySearch
// (so a session of the day before that runs past midnight counts too). Plain functions on the
// reader's thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "read/HistorySearch.h"

namespace zv::read {

struct DayTimeline {
  static constexpr int kBucketMinutes = 10;
  static constexpr int kBuckets = 24 * 60 / kBucketMinutes;
  std::array<long long, kBuckets> counts{};  // bucket 0: 00:00 to 00:10
  // Whether the reads succeeded, and which sites answered from their cache (no hits kept).
  SearchOutcome status;
};

DayTimeline CountDay(HistorySearch& search, const std::string& site, const ReportDate& date,
                     const std::vector<std::string>& sensors,
                     const std::vector<std::string>& filters);

}  // namespace zv::read
