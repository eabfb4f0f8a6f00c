/*
 * Looks for one entry later than the session, first in the cached date list and then in the time
 * list, and without one reports that it may still change.
 */
#include "remote/LiveSession.h"

#include <cstring>

bool CZvLiveSession::MayStillChange(const CZvRemoteCacheLayout& cache, const HandleInfo& record) {
  char path[CZvRemoteCacheLayout::kPath];
  if (cache.RelativeFile(record, 0, CZvRemoteCacheLayout::kDateListFile, path)) {
    const auto dates = cache.ReadAll(path, sizeof(ReportDate));
    for (size_t at = 0; at < dates.size(); at += sizeof(ReportDate)) {
      // The bytes compare in stored order, so a listed 0b 03 0f against a session of 0b 03 0e
      // gives false.
      if (memcmp(dates.data() + at, &record.stamp.date, sizeof(ReportDate)) > 0) return false;
    }
  }
  if (cache.RelativeFile(record, 1, CZvRemoteCacheLayout::kTimeListFile, path)) {
    const auto stamps = cache.ReadAll(path, sizeof(ReportStamp));
    for (size_t at = 0; at < stamps.size(); at += sizeof(ReportStamp)) {
      if (memcmp(stamps.data() + at, &record.stamp, sizeof(ReportStamp)) > 0) return false;
    }
  }
  return true;
}
