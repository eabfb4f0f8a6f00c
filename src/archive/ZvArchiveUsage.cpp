/*
 * Adds up the disk use of the date folders, local and cached apart. Measure first finds the newest
 * date of each tree, then takes each size from m_known or the disk. The sizes of this call then
 * replace m_known.
 */
#include "archive/ZvArchiveUsage.h"

#include <vector>

#include "archive/ZvArchiveSpace.h"
#include "platform/Directory.h"
#include "platform/DiskSpace.h"

namespace {

// Year lies above month above day, so a larger key is a later date: 11-03-14 gives 721678.
uint32_t Key(const ReportDate& d) {
  return static_cast<uint32_t>(d.year) << 16 | static_cast<uint32_t>(d.month) << 8 | d.day;
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

CZvArchiveUsage::Usage CZvArchiveUsage::Measure() {
  std::lock_guard<std::mutex> guard(m_mutex);
  const std::vector<CZvArchiveSpace::DateFolder> dates =
      CZvArchiveSpace::ListDateFolders(m_root);
  // The newest date of each tree: the local archive's (below the root) and each cache's.
  std::map<std::string, uint32_t> newest;
  for (const auto& d : dates) {
    auto [it, inserted] = newest.emplace(Parent(d.path), Key(d.date));
    if (!inserted && it->second < Key(d.date)) it->second = Key(d.date);
  }
  Usage usage;
  std::map<std::string, Known> known;
  for (const auto& d : dates) {
    // Read before the size is taken: a session added during the measurement leaves an older time
    // remembered, so the next call measures again.
    const int64_t modified = zv::platform::ModifiedTimeNs(d.path.c_str());
    auto it = m_known.find(d.path);
    Known size;
    if (it != m_known.end() && it->second.modifiedNs == modified && modified >= 0 &&
        newest[Parent(d.path)] != Key(d.date)) {
      size = it->second;
    } else {
      size = Known{zv::platform::DiskUsage(d.path.c_str()), modified};
    }
    (d.cache ? usage.cacheBytes : usage.archiveBytes) += size.bytes;
    known.emplace(d.path, size);
  }
  m_known.swap(known);  // dates gone meanwhile are forgotten
  return usage;
}
