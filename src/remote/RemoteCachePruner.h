// CZvRemoteCachePruner: keeps the remote sites' caches to the local archive's retention. As the
// archive's prune hook it is asked by the archive's history runs (at start-up, when the host
// agrees, and at every local midnight) and deletes from every registered site's cache the date
// folders that are outdated by the same rule and cut-off as the archive's own: below the cache
// root and below every site folder in it (sites read through a relay), each DATE_yy_mm_dd
// folder whose date is outdated goes with everything in it. The date list beside it (date.dat)
// is first rewritten without the outdated dates (a temporary file renamed over it), so that a
// reader never gets a date whose folder is gone; a date the station still has is fetched again
// while it is connected.
//
// Owned by the storage root, which registers every site's cache root before the archive's
// history thread starts (its start-up run comes at once), attaches each remote provider to its
// root once created, and removes them all before deleting them. A root without its provider
// yet is pruned by path: nothing writes into it before its provider exists. The providers are
// reached through CZvRemoteCacheOwner only. The list of providers is guarded by m_mutex; each
// site is pruned under its provider's lock (WithCacheLocked), so that no response is placed
// into a list while it is rewritten. Lock order: the archive's storage-link lock (start-up run), then
// m_mutex, then the provider's lock. Called on the archive's history thread; Add and RemoveAll
// on the storage root's controlling thread.
//
// It also deletes single sessions for the archive's retention by space (DeleteCachedSession,
// DeleteCachedDate): the session's record goes from time.dat (the date's from date.dat) before
// its folder goes, under the same locks. A session that a reader of its provider holds open is
// left alone (it fails, and the archive goes on with the next).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive/ZvReportHistory.h"
#include "zvreport/PlatformTypes.h"

#include "remote/RemoteCacheOwner.h"

class CZvRemoteCachePruner : public CZvReportPruneHook {
 public:
  // A site's cache root, to prune from now on.
  void AddRoot(const char* cacheRoot);
  // A site's provider: its root is pruned under its lock from now on (registered when new).
  void Add(CZvRemoteCacheOwner* provider);
  void RemoveAll();

  int AnythingToPrune(const SYSTEMTIME& now, int retentionDays) override;
  int Prune(const SYSTEMTIME& now, int retentionDays) override;
  int DeleteCachedSession(const char* dateFolder, const ReportStamp& stamp) override;
  int DeleteCachedDate(const char* dateFolder, const ReportDate& date) override;

  // Prunes one cache root as described above (dryRun: only counts). The number of outdated
  // dates found. owner: the object the log lines name.
  static int PruneRoot(const char* root, const SYSTEMTIME& now, int retentionDays, bool dryRun,
                       const void* owner);

 private:
  std::mutex m_mutex;
  struct Site {
    std::string root;
    CZvRemoteCacheOwner* provider = nullptr;
  };
  // Runs work on the cache holding folder, under its provider's lock when it has one (given to
  // work; null when none): work's result, or 0 when no registered cache holds the folder.
  // Caller holds m_mutex.
  int OnCacheOf(const char* folder, const std::function<int(CZvRemoteCacheOwner*)>& work);
  // Prunes one site (dryRun: counts). Caller holds m_mutex.
  static int PruneSite(const Site& site, const SYSTEMTIME& now, int retentionDays, bool dryRun);

  std::vector<Site> m_sites;  // guarded by m_mutex
};
