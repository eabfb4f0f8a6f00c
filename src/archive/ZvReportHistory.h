// CZvReportHistory: the retention rule of the local archive, used by CZvReportProvider's
// history thread. A date folder DATE_yy_mm_dd is outdated when 00:00 of its date lies strictly
// before the cut-off: the local time of the run, taken as it stands (no time-zone conversion),
// minus the retention in days. A session folder holding a file named "keep" is never deleted:
// an outdated date with a kept session loses its other sessions and stays. Stateless; callable
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/ReportFormat.h"
#include "zvreport/PlatformTypes.h"

class CZvReportHistory {
 public:
  // A local time in 100-nanosecond units since 1601-01-01 00:00, as it stands; false for a
  // time that names no real day.
  static bool Ticks(const SYSTEMTIME& time, int64_t* ticks);

  // True when the date folder of `date` is outdated at local time `now`. A negative retention
  // moves the cut-off into the future.
  static bool IsOutdated(const ReportDate& date, const SYSTEMTIME& now, int retentionDays);

  // The names of the outdated date folders in root, sorted by name, leaving out the folder of
  // `keep` (the current session's date). Plain files and other names are never listed.
  static std::vector<std::string> FindOutdated(const char* root, const SYSTEMTIME& now,
                                               int retentionDays, const ReportDate& keep);

  // Deletes the named date folders of root with everything in them, logging one info line
  // with their count first (and each folder that could not be deleted). A date folder with a
  // kept session keeps that session and loses only the others; its name goes into *kept when
  // given; a name whose deletion failed goes into *failed with the system's reason. Returns
  // how many date folders went whole.
  static int Delete(const char* root, const std::vector<std::string>& names, const void* owner,
                    std::vector<std::string>* kept = nullptr,
                    std::map<std::string, int>* failed = nullptr);

  // The marker file of a kept session, and whether the session folder holds it.
  static constexpr const char* kKeepFile = "keep";
  static bool IsKept(const char* sessionFolder);
};

// CZvReportPruneHook: more history kept with the archive's retention (a remote site's cache),
// pruned by the archive's history runs together with its own date folders: asked at start-up
// whether anything is outdated (so that the host is asked when only the hook has something),
// and pruned with the same local time and retention, only when the archive prunes. Called on
// the history thread, at start-up under the archive's storage-link lock.
class CZvReportPruneHook {
 public:
  virtual ~CZvReportPruneHook() = default;
  // 1 when something is outdated at local time now.
  virtual int AnythingToPrune(const SYSTEMTIME& now, int retentionDays) = 0;
  // Deletes what is outdated; how many dates went.
  virtual int Prune(const SYSTEMTIME& now, int retentionDays) = 0;

  // Retention by space deletes single sessions of a cache (below a folder of the archive root
  // that is not a date folder) through these, so that the cache's own lists stay in step: the
  // session folder `stamp` of the date folder `dateFolder`, and the date folder once its last
  // session went. 1 deleted, -1 failed, 0 not a folder of this hook (the archive then deletes
  // it by path). Called on the history thread, or on a store thread after a full disk.
  virtual int DeleteCachedSession(const char* dateFolder, const ReportStamp& stamp) {
    (void)dateFolder, (void)stamp;
    return 0;
  }
  virtual int DeleteCachedDate(const char* dateFolder, const ReportDate& date) {
    (void)dateFolder, (void)date;
    return 0;
  }
};
