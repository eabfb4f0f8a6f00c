/*
 * Tallies one site's events of a single day into ten-minute buckets, letting HistorySearch call
 * back with the hits and keeping only the counts and the outcome.
 */
#include "read/DayTimeline.h"

#include "read/HistoryTime.h"

namespace zv::read {

DayTimeline CountDay(HistorySearch& search, const std::string& site, const ReportDate& date,
                     const std::vector<std::string>& sensors,
                     const std::vector<std::string>& filters) {
  SearchCriteria criteria;
  criteria.sites = {site};
  criteria.from = DateMs(date);
  criteria.to = *criteria.from + kDayMs;
  criteria.sensors = sensors;
  criteria.filters = filters;
  DayTimeline timeline;
  constexpr int64_t kBucketMs = DayTimeline::kBucketMinutes * 60 * kSecondMs;
  timeline.status = search.Find(criteria, [&](const SearchHit& hit) {
    // The search drops times before from and at or after to, which keeps the index within the day;
    // 09:25 falls in bucket 565 / 10 = 56.
    ++timeline.counts[static_cast<size_t>((hit.time - *criteria.from) / kBucketMs)];
  });
  return timeline;
}

}  // namespace zv::read
