/*
 * Sorts more matches than memory should hold. Add gathers them until m_held are there, Spill
 * writes these as one sorted run of fixed-size records, and Drain merges the runs through a queue
 * holding the next match of each. When no run was ever written, Drain sorts in memory and touches
 * no file. The records refer to their sessions by place in m_sessions, so that list may only grow
 * while runs exist.
 */
#include "read/SortedHits.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <tuple>
#include <utility>

#include "read/HistoryTime.h"

namespace zv::read {
namespace {

using archive::EventRecord;
using archive::kEventRecordSize;

// The order of the results: by time, then site, session and index, so that equal times
// come out the same on every run.
struct Order {
  int64_t time;
  size_t site;
  int64_t session;
  size_t index;
  bool operator<(const Order& o) const {
    return std::tie(time, site, session, index) < std::tie(o.time, o.site, o.session, o.index);
  }
};

Order OrderOf(const SearchHit& hit) {
  return {hit.time, hit.siteOrder, StampMs(hit.session->stamp), hit.index};
}

// A match as written to the file: its time, session start and index (int64), its site's
// order and its session's number (uint32), the event record.
constexpr size_t kTimeAt = 0, kSessionMsAt = 8, kIndexAt = 16, kSiteAt = 24, kSessionAt = 28,
                 kRecordAt = 32;
// Records follow one another without gaps: match i of a run starts i * kSpilledSize bytes after
// the run's offset, so an offset and a count describe a run.
constexpr size_t kSpilledSize = kRecordAt + kEventRecordSize;
constexpr size_t kBatch = 32;           // matches read from a run at a time
constexpr size_t kWriteBytes = 1 << 16;  // written to the file at a time

template <class T>
T Get(const uint8_t* bytes, size_t at) {
  // Copied rather than read through a cast pointer, which would need aligned bytes. The byte order
  // is the machine's own.
  T value;
  memcpy(&value, bytes + at, sizeof value);
  return value;
}

template <class T>
void Put(uint8_t* bytes, size_t at, T value) {
  memcpy(bytes + at, &value, sizeof value);
}

// Must give the key Spill stored, field by field, or the merge would order matches differently
// from the sort within each run.
Order OrderOf(const uint8_t* spilled) {
  return {Get<int64_t>(spilled, kTimeAt), Get<uint32_t>(spilled, kSiteAt),
          Get<int64_t>(spilled, kSessionMsAt), static_cast<size_t>(Get<uint64_t>(spilled, kIndexAt))};
}

// Bytes to be appended to a file, written a block at a time.
class Writer {
 public:
  explicit Writer(SpillFile& file) : m_file(file) { m_bytes.reserve(kWriteBytes); }
  bool Add(const uint8_t* spilled) {
    m_bytes.insert(m_bytes.end(), spilled, spilled + kSpilledSize);
    // Only full blocks are written here. The rest waits for an explicit Flush, without which the
    // tail of a run would be lost.
    return m_bytes.size() < kWriteBytes || Flush();
  }
  bool Flush() {
    const bool ok = m_file.Append(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
    return ok;
  }

 private:
  SpillFile& m_file;
  std::vector<uint8_t> m_bytes;
};

}  // namespace

bool HitBefore(const SearchHit& a, const SearchHit& b) { return OrderOf(a) < OrderOf(b); }

// The matches of a run, read a batch at a time.
class SortedHits::RunReader {
 public:
  RunReader(const SpillFile& file, const Run& run)
      : m_file(file), m_next(run.offset), m_left(run.count), m_bytes(kBatch * kSpilledSize) {}
  // Reads the next batch once the one held is used; false when the file fell short.
  bool Fill() {
    // Does nothing while matches are in hand, so Merge can call it after every Pop.
    if (m_at < m_have || m_left == 0) return true;
    // A run of 70 matches is read as 32, 32 and 6.
    const size_t count = std::min(kBatch, m_left);
    const size_t size = count * kSpilledSize;
    if (m_file.Read(m_bytes.data(), size, m_next) != size) return false;
    m_next += static_cast<int64_t>(size);
    m_left -= count;
    m_have = count;
    m_at = 0;
    return true;
  }
  // After a Pop that used up the batch this may still be false while Front points past the matches
  // held; Fill must come before either is asked.
  bool Ended() const { return m_at >= m_have && m_left == 0; }
  const uint8_t* Front() const { return m_bytes.data() + m_at * kSpilledSize; }
  void Pop() { ++m_at; }

 private:
  const SpillFile& m_file;
  int64_t m_next;
  size_t m_left;
  std::vector<uint8_t> m_bytes;
  size_t m_have = 0, m_at = 0;
};

// Merging fewer than two runs at a time would never lower their number, and the loop in Drain
// would not end.
SortedHits::SortedHits(size_t held, size_t fanIn)
    : m_held(std::max<size_t>(held, 1)), m_fanIn(std::max<size_t>(fanIn, 2)) {}

SortedHits::~SortedHits() = default;

bool SortedHits::Add(SearchHit hit) {
  // Only the last session is compared: matches of sessions A, A, B, A get the numbers 0, 0, 1, 2.
  // A repeated entry costs a little memory but still finds the right session.
  if (m_sessions.empty() || m_sessions.back() != hit.session) m_sessions.push_back(hit.session);
  m_hits.push_back(std::move(hit));
  m_sessionOf.push_back(static_cast<uint32_t>(m_sessions.size() - 1));
  return m_hits.size() < m_held || Spill();
}

// The places of the hits in their order (equal ones as they came).
static std::vector<std::pair<Order, size_t>> Sorted(const std::vector<SearchHit>& hits) {
  std::vector<std::pair<Order, size_t>> keys;
  keys.reserve(hits.size());
  // The hits themselves stay where they are, so a place i serves for m_hits and m_sessionOf alike.
  for (size_t i = 0; i < hits.size(); ++i) keys.emplace_back(OrderOf(hits[i]), i);
  // std::sort does not keep equal elements in order; comparing their places does.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
  });
  return keys;
}

bool SortedHits::Spill() {
  if (!m_file) {
    m_file = std::make_unique<SpillFile>();
    if (!m_file->Open()) return false;
  }
  // Taken before the first write: the file's size is then where this run begins.
  const Run run{m_file->Size(), m_hits.size()};
  Writer writer(*m_file);
  uint8_t spilled[kSpilledSize];
  for (const auto& [order, i] : Sorted(m_hits)) {
    Put<int64_t>(spilled, kTimeAt, order.time);
    Put<int64_t>(spilled, kSessionMsAt, order.session);
    Put<uint64_t>(spilled, kIndexAt, order.index);
    Put<uint32_t>(spilled, kSiteAt, static_cast<uint32_t>(order.site));
    Put<uint32_t>(spilled, kSessionAt, m_sessionOf[i]);
    m_hits[i].event.Encode(spilled + kRecordAt);
    if (!writer.Add(spilled)) return false;
  }
  // m_sessions is kept, since the numbers just written point into it.
  m_hits.clear();
  m_sessionOf.clear();
  m_runs.push_back(run);
  return writer.Flush();
}

// Hands the records of count runs to out in order. The bytes are valid only during that call, as
// the next Fill may overwrite them.
bool SortedHits::Merge(const SpillFile& file, const Run* runs, size_t count,
                       const std::function<bool(const uint8_t*)>& out) {
  std::vector<RunReader> readers;
  readers.reserve(count);
  using Next = std::pair<Order, size_t>;  // the next match of a run, and the run
  // A priority queue puts its greatest element on top, so the comparison is reversed to bring up
  // the earliest. Among equal keys the lower run wins, which holds the matches added earlier.
  auto later = [](const Next& a, const Next& b) {
    return b.first < a.first || (!(a.first < b.first) && b.second < a.second);
  };
  std::priority_queue<Next, std::vector<Next>, decltype(later)> next(later);
  for (size_t r = 0; r < count; ++r) {
    readers.emplace_back(file, runs[r]);
    if (!readers[r].Fill()) return false;
    if (!readers[r].Ended()) next.emplace(OrderOf(readers[r].Front()), r);
  }
  while (!next.empty()) {
    RunReader& reader = readers[next.top().second];
    next.pop();
    if (!out(reader.Front())) return false;
    reader.Pop();
    if (!reader.Fill()) return false;
    if (!reader.Ended())
      next.emplace(OrderOf(reader.Front()), static_cast<size_t>(&reader - readers.data()));
  }
  return true;
}

// Merges neighbouring runs in groups into a new file: with a fan-in of 1024, 2500 runs become 3,
// made of 1024, 1024 and 452. Keeping the groups in sequence keeps equal matches in the order they
// came.
bool SortedHits::MergePass() {
  auto merged = std::make_unique<SpillFile>();
  if (!merged->Open()) return false;
  std::vector<Run> runs;
  Writer writer(*merged);
  for (size_t first = 0; first < m_runs.size(); first += m_fanIn) {
    const size_t count = std::min(m_fanIn, m_runs.size() - first);
    // Size does not count bytes still in the writer, hence the Flush at the end of each group.
    Run run{merged->Size(), 0};
    for (size_t r = first; r < first + count; ++r) run.count += m_runs[r].count;
    if (!Merge(*m_file, &m_runs[first], count,
               [&writer](const uint8_t* spilled) { return writer.Add(spilled); }) ||
        !writer.Flush())
      return false;
    runs.push_back(run);
  }
  // The file and the runs change together, as the new offsets hold only in the new file.
  m_file = std::move(merged);
  m_runs = std::move(runs);
  return true;
}

SearchHit SortedHits::Unspilled(const uint8_t* bytes) const {
  return SearchHit{m_sessions[Get<uint32_t>(bytes, kSessionAt)],
                   static_cast<size_t>(Get<uint64_t>(bytes, kIndexAt)),
                   EventRecord::Decode(bytes + kRecordAt), Get<int64_t>(bytes, kTimeAt),
                   Get<uint32_t>(bytes, kSiteAt)};
}

bool SortedHits::Drain(const std::function<void(const SearchHit&)>& sink) {
  if (!m_file) {
    for (const auto& [order, i] : Sorted(m_hits)) sink(m_hits[i]);
    m_hits.clear();
    return true;
  }
  // The matches left over become the last run, so the merge sees everything in one form.
  if (!m_hits.empty() && !Spill()) return false;
  while (m_runs.size() > m_fanIn)
    if (!MergePass()) return false;
  return Merge(*m_file, m_runs.data(), m_runs.size(), [this, &sink](const uint8_t* spilled) {
    sink(Unspilled(spilled));
    return true;
  });
}

}  // namespace zv::read
