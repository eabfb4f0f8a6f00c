/*
 * Applies both kinds of deletion to the registered caches: runs by age walk every root, while
 * deletions by space look up the one root that holds a given folder. The members that use m_sites
 * take m_mutex once at the entry point, and PruneSite and OnCacheOf rely on it being held, as a
 * std::mutex can't be locked twice by one thread. On both paths a list file is rewritten before
 * the folders it names are removed, and a failed rewrite leaves those folders in place.
 */
#include "remote/RemoteCachePruner.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>

#include "format/ReportFormat.h"
#include "foundation/ZvLogger.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "remote/RemoteCacheLayout.h"

namespace {

// Site folders nest one level per relay; deeper trees are not walked.
constexpr int kMostDepth = 16;

// Works on the site folders below first, then on this folder's own list and dates, and returns the
// sum. A list that can't be rewritten holds back only its own folder's dates.
int PruneFolder(const std::string& folder, const SYSTEMTIME& now, int retentionDays,
                bool dryRun, const void* owner, int depth) {
  std::vector<zv::platform::DirectoryEntry> entries;
  if (!zv::platform::ListDirectory(folder.c_str(), &entries)) return 0;
  std::vector<std::string> outdated;
  int found = 0;
  for (const auto& entry : entries) {
    if (!entry.isDirectory) continue;
    ReportDate date{};
    // A date folder is never walked into, so its sessions go or stay with it. A name that doesn't
    // parse, such as DATE_bad, is walked like a site folder and not deleted itself.
    if (zv::archive::ParseDateFolderName(entry.name.c_str(), &date)) {
      if (CZvReportHistory::IsOutdated(date, now, retentionDays)) outdated.push_back(entry.name);
    } else if (depth < kMostDepth && strncmp(entry.name.c_str(), "TIME_", 5) != 0) {
      found += PruneFolder(folder + "/" + entry.name, now, retentionDays, dryRun, owner,
                           depth + 1);
    }
  }

  // The date list loses its outdated dates first, whether or not their folders exist.
  const std::string list = folder + "/" + CZvRemoteCacheLayout::kDateListFile;
  // The loop below copies whole records, so it needs a length that is a multiple of
  // sizeof(ReportDate).
  const std::vector<uint8_t> dates =
      CZvRemoteCacheLayout::ReadListFile(list.c_str(), sizeof(ReportDate));
  std::vector<uint8_t> kept;
  int listed = 0;
  for (size_t at = 0; at < dates.size(); at += sizeof(ReportDate)) {
    ReportDate date;
    memcpy(&date, dates.data() + at, sizeof date);
    if (CZvReportHistory::IsOutdated(date, now, retentionDays)) {
      ++listed;
    } else {
      kept.insert(kept.end(), dates.data() + at, dates.data() + at + sizeof date);
    }
  }
  // A date usually has both a folder and a record, so the larger count is taken rather than the
  // sum. With folders 11_03_01 and 11_03_06 outdated, and those two plus 10_01_01 listed, the
  // result is 3, not 5.
  found += static_cast<int>(outdated.size()) > listed ? static_cast<int>(outdated.size()) : listed;
  if (dryRun) return found;
  if (listed > 0 && !CZvRemoteCacheLayout::ReplaceFile(list.c_str(), kept.data(), kept.size())) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, "CZvRemoteCachePruner::Prune",
                   "Can't rewrite <%s>", list.c_str());
    return found;  // the folders stay while the list still offers them
  }
  CZvReportHistory::Delete(folder.c_str(), outdated, owner);
  return found;
}

}  // namespace

void CZvRemoteCachePruner::AddRoot(const char* cacheRoot) {
  if (cacheRoot == nullptr || cacheRoot[0] == '\0') return;
  std::lock_guard<std::mutex> guard(m_mutex);
  for (const Site& site : m_sites)
    if (site.root == cacheRoot) return;
  m_sites.push_back(Site{cacheRoot, nullptr});
}

void CZvRemoteCachePruner::Add(CZvRemoteCacheOwner* provider) {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (Site& site : m_sites) {
    // Filling in the entry made by AddRoot matters: a second entry for this root would still be
    // pruned without the provider's lock.
    if (site.root == provider->CacheRoot()) {
      site.provider = provider;
      return;
    }
  }
  m_sites.push_back(Site{provider->CacheRoot(), provider});
}

// Waits for a run in progress, which holds m_mutex throughout. Afterwards no provider pointer is
// left here, so the providers can be deleted.
void CZvRemoteCachePruner::RemoveAll() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_sites.clear();
}

int CZvRemoteCachePruner::PruneSite(const Site& site, const SYSTEMTIME& now, int retentionDays,
                                    bool dryRun) {
  if (site.provider == nullptr)
    return PruneRoot(site.root.c_str(), now, retentionDays, dryRun, nullptr);
  return site.provider->WithCacheLocked([&] {
    return PruneRoot(site.root.c_str(), now, retentionDays, dryRun, site.provider);
  });
}

int CZvRemoteCachePruner::AnythingToPrune(const SYSTEMTIME& now, int retentionDays) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Stops at the first site with something outdated, so the result is a yes or no, not a count.
  for (const Site& site : m_sites)
    if (PruneSite(site, now, retentionDays, true) > 0) return 1;
  return 0;
}

int CZvRemoteCachePruner::Prune(const SYSTEMTIME& now, int retentionDays) {
  std::lock_guard<std::mutex> guard(m_mutex);
  int pruned = 0;
  for (const Site& site : m_sites) pruned += PruneSite(site, now, retentionDays, false);
  return pruned;
}

namespace {

// Rewrites a list file without the records of `size` bytes equal to `record`; true when the
// file no longer lists it (also when it never did or does not exist).
bool Unlist(const std::string& list, const void* record, size_t size) {
  const std::vector<uint8_t> all = CZvRemoteCacheLayout::ReadListFile(list.c_str(), size);
  std::vector<uint8_t> kept;
  for (size_t at = 0; at < all.size(); at += size)
    if (memcmp(all.data() + at, record, size) != 0)
      kept.insert(kept.end(), all.data() + at, all.data() + at + size);
  // Equal sizes mean no record matched, so the file isn't written.
  if (kept.size() == all.size()) return true;
  return CZvRemoteCacheLayout::ReplaceFile(list.c_str(), kept.data(), kept.size());
}

bool RemoveTree(const std::string& path) {
  std::error_code error;
  // A path that doesn't exist is no error for remove_all, so deleting a session that is already
  // gone still succeeds.
  std::filesystem::remove_all(path, error);
  return !error;
}

}  // namespace

int CZvRemoteCachePruner::OnCacheOf(const char* folder,
                                    const std::function<int(CZvRemoteCacheOwner*)>& work) {
  const size_t length = strlen(folder);
  for (const Site& site : m_sites) {
    const std::string& root = site.root;
    // The prefix must end at a folder boundary: root a/North holds a/North/Local but not
    // a/North2/Local. The root itself doesn't match.
    if (root.empty() || length <= root.size() || strncmp(folder, root.c_str(), root.size()) != 0 ||
        (folder[root.size()] != '/' && root.back() != '/'))
      continue;
    if (site.provider == nullptr) return work(nullptr);
    CZvRemoteCacheOwner* provider = site.provider;
    return provider->WithCacheLocked([&] { return work(provider); });
  }
  return 0;
}

// Returns 1 when deleted, 0 when no registered cache holds the folder, and -1 when the session is
// in use or a step failed.
int CZvRemoteCachePruner::DeleteCachedSession(const char* dateFolder, const ReportStamp& stamp) {
  std::lock_guard<std::mutex> guard(m_mutex);
  return OnCacheOf(dateFolder, [&](CZvRemoteCacheOwner* provider) {
    // A session a reader holds open stays until it is closed.
    if (provider != nullptr && provider->IsSessionInUse(dateFolder, stamp)) return -1;
    char name[zv::platform::kMaxPath];
    if (!zv::archive::MakeSessionFolderName(name, sizeof name, stamp)) return -1;
    const std::string folder = dateFolder;
    if (!Unlist(folder + "/" + CZvRemoteCacheLayout::kTimeListFile, &stamp, sizeof stamp))
      return -1;  // the folder stays while the list still offers it
    return RemoveTree(folder + "/" + name) ? 1 : -1;
  });
}

int CZvRemoteCachePruner::DeleteCachedDate(const char* dateFolder, const ReportDate& date) {
  std::lock_guard<std::mutex> guard(m_mutex);
  return OnCacheOf(dateFolder, [&](CZvRemoteCacheOwner*) {
    const std::string folder = dateFolder;
    // The date's record is in the folder above: for Local/DATE_11_03_06 that is Local. A trailing
    // slash in dateFolder would yield the date folder itself, so callers must pass none.
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (!Unlist(parent + "/" + CZvRemoteCacheLayout::kDateListFile, &date, sizeof date))
      return -1;
    return RemoveTree(folder) ? 1 : -1;
  });
}

int CZvRemoteCachePruner::PruneRoot(const char* root, const SYSTEMTIME& now, int retentionDays,
                                    bool dryRun, const void* owner) {
  if (root == nullptr || root[0] == '\0') return 0;
  return PruneFolder(root, now, retentionDays, dryRun, owner, 0);
}
