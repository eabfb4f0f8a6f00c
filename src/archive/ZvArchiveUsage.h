// CZvArchiveUsage: what an archive root takes on disk, the local archive apart from the remote
// sites' caches, for a figure asked for again and again (the web listener's /metrics) without
// walking the whole tree each time. The date folders are those the retention by space sees
// (CZvArchiveSpace::ListDateFolders). Each is measured once and remembered with the folder's
// modification time, and measured again when that time changed (a session added or deleted,
// by this process or another); the newest date of the local archive and of each cache is
// measured at every call, since its sessions grow without touching the date folder. A date
// folder that went is forgotten.
//
// Owned by its user; any thread: m_mutex guards the remembered sizes, and a call measures
// under it (concurrent calls wait for each other).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CZvArchiveUsage {
 public:
  struct Usage {
    long long archiveBytes = 0;  // the local date folders
    long long cacheBytes = 0;    // the date folders below the cache folders
  };

  explicit CZvArchiveUsage(std::string root) : m_root(std::move(root)) {}

  Usage Measure();

 private:
  struct Known {
    long long bytes = 0;
    int64_t modifiedNs = -1;
  };

  const std::string m_root;
  std::mutex m_mutex;
  std::map<std::string, Known> m_known;  // date folder path -> its size; guarded by m_mutex
};
