// CZvRemoteCacheOwner: what the cache pruner needs of whoever writes into a remote site's cache
// (the site's provider): the cache root, and a way to run work on the cache's files under the
// writer's lock (so that no response is placed into a list while it is rewritten), and whether a
// reader holds a cached session open (the pruner leaves such a session alone). The writer
// implements it; the pruner only holds a pointer to it, registered and removed by the storage
// root. Called on the archive's history thread (or a store thread after a full disk).
#pragma once

#include <functional>

#include "format/ReportFormat.h"

class CZvRemoteCacheOwner {
 public:
  virtual ~CZvRemoteCacheOwner() = default;
  virtual const char* CacheRoot() const = 0;
  // Runs work under the writer's lock; work's result.
  virtual int WithCacheLocked(const std::function<int()>& work) = 0;
  // A handle of the writer reads session stamp of the date folder dateFolder (its whole path).
  // Called inside WithCacheLocked.
  virtual bool IsSessionInUse(const char* dateFolder, const ReportStamp& stamp) = 0;
};
