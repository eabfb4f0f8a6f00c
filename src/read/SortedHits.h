// The matches of a search put in the answer's order (HitBefore: by time, then the order their
// sites were searched in, their session and their index) in bounded memory. Up to `held`
// matches are kept as they come; when that many are held they are sorted and written, as one
// run, to a temporary file (SpillFile), compactly: the order's key, the number of the match's
// session and the event record's bytes. Drain merges the runs, at most `fanIn` at once (more
// runs are first merged into longer ones), and hands the matches on in order. The sessions of
// the matches (one SearchSession each, shared by their matches) stay in memory.
// Owned by one search, on its thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "read/HistorySearch.h"
#include "read/SpillFile.h"

namespace zv::read {

// Whether a comes before b in a search's answer in time order.
bool HitBefore(const SearchHit& a, const SearchHit& b);

class SortedHits {
 public:
  static constexpr size_t kHeld = 16384;  // about 4 MiB of matches
  static constexpr size_t kFanIn = 1024;  // about 6 MiB of reads in hand

  explicit SortedHits(size_t held = kHeld, size_t fanIn = kFanIn);
  ~SortedHits();

  // Takes a match; false when it could not be put aside (the temporary file failed, logged).
  bool Add(SearchHit hit);
  // Hands on every match taken, in order; false when the temporary file failed. Once.
  bool Drain(const std::function<void(const SearchHit&)>& sink);

 private:
  struct Run {
    int64_t offset;  // in the file, of its first match
    size_t count;
  };
  class RunReader;

  bool Spill();
  bool MergePass();
  bool Merge(const SpillFile& file, const Run* runs, size_t count,
             const std::function<bool(const uint8_t*)>& out);
  SearchHit Unspilled(const uint8_t* bytes) const;

  size_t m_held;
  size_t m_fanIn;
  std::vector<SearchHit> m_hits;  // taken since the last run was written
  std::vector<uint32_t> m_sessionOf;  // the number of each hit's session
  std::vector<std::shared_ptr<const SearchSession>> m_sessions;  // by number
  std::unique_ptr<SpillFile> m_file;  // the runs written, null till the first
  std::vector<Run> m_runs;
};

}  // namespace zv::read
