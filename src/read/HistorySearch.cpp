#include "read/HistorySearch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/Coding.h"
#include "format/SingleByteText.h"
#include "read/HistoryTime.h"
#include "read/RecordPages.h"
#include "read/SessionRead.h"
#include "read/SortedHits.h"
#include "read/TextMatch.h"

namespace zv::read {
namespace {

using namespace zv::archive;

constexpr int64_t kNoBound = INT64_MAX;

// The time of an event record as stored, without decoding the rest of it.
int64_t RecordMs(const uint8_t* record) {
  using zv::coding::GetU16;
  const uint8_t* t = record + event_field::kTime;  // year, month, weekday, day, h, m, s, ms
  return TimeMs(GetU16(t), GetU16(t + 2), GetU16(t + 6), GetU16(t + 8), GetU16(t + 10),
                GetU16(t + 12), GetU16(t + 14));
}

std::string NameText(const char* field) {
  return zv::format::TextToUtf8(std::string_view(field, strnlen(field, kNameFieldSize)));
}

std::string Where(const std::string& site, const ReportDate& date) {
  char text[16];
  snprintf(text, sizeof text, "%04d-%02d-%02d", 2000 + date.year, date.month, date.day);
  return site + " " + text;
}

std::string Where(const std::string& site, const ReportStamp& stamp) {
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d", stamp.hour, stamp.minute, stamp.second);
  return Where(site, stamp.date) + " " + text;
}

}  // namespace

// One search: the criteria, what was found so far and where it stands.
class HistorySearch::Run {
 public:
  Run(HistorySearch& owner, const SearchCriteria& criteria, const Sink& sink)
      : m_reader(owner.m_reader), m_wait(owner.m_waitForSite), m_c(criteria), m_sink(sink),
        m_text(criteria.text),
        m_heaped(criteria.newest ||
                 (criteria.count <= kPageHeap && criteria.skip <= kPageHeap - criteria.count)),
        m_kept(criteria.newest ? criteria.newest : criteria.skip + criteria.count),
        m_sorted(owner.m_held ? owner.m_held : SortedHits::kHeld,
                 owner.m_fanIn ? owner.m_fanIn : SortedHits::kFanIn) {}

  SearchOutcome Go() {
    std::vector<std::string> roots;
    const bool given = Roots(&roots);
    if (!given && roots.empty()) return Finish();
    for (const std::string& root : roots) {
      std::vector<std::string> leaves;
      bool ok = RootLeaves(root, given, &leaves);
      for (size_t i = 0; ok && i < leaves.size(); ++i, ++m_siteOrder)
        ok = m_c.newest ? Newest(leaves[i]) : InOrder(leaves[i]);
      NoteCacheOnly();
      if (!ok) break;
    }
    return Finish();
  }

  // The sites the walk would read, no event read.
  SearchOutcome Walk(std::vector<std::string>* leaves) {
    std::vector<std::string> roots;
    const bool given = Roots(&roots);
    for (const std::string& root : roots) {
      const bool ok = RootLeaves(root, given, leaves);
      NoteCacheOnly();
      if (!ok) break;
    }
    return std::move(m_out);
  }

 private:
  // The top-level sites to walk: those of the criteria (true), or every one the station reads
  // (false; none when their list failed).
  bool Roots(std::vector<std::string>* roots) {
    for (const std::string& site : m_c.sites)
      if (!site.empty() && std::find(roots->begin(), roots->end(), site) == roots->end())
        roots->push_back(site);
    if (!roots->empty()) return true;
    if (!TopSites(roots)) roots->clear();
    return false;
  }

  // Waits for a top-level site and appends the sites with history at or below it.
  bool RootLeaves(const std::string& root, bool given, std::vector<std::string>* leaves) {
    Wait(root);
    const int depth = static_cast<int>(std::count(root.begin(), root.end(), '\\')) + 1;
    return (!given || Known(root)) && Leaves(root, depth, leaves);
  }

  void Wait(const std::string& site) {
    if (m_wait) m_wait(site);
  }

  // Records a failed read; false, to end the search.
  bool Fail(int result, const std::string& what, const std::string& site) {
    m_out.result = result;
    m_out.failedRead = what;
    m_out.failedSite = site;
    return false;
  }

  // A read that did not succeed while the site answered from its cache alone: the cache does
  // not hold it, which is not an error of the search (the site is flagged).
  bool CachedNothing() const { return m_reader.Site().CacheOnly(); }

  void NoteCacheOnly() {
    const SiteWatch& site = m_reader.Site();
    if (!site.CacheOnly()) return;
    const std::string away = site.Away();
    if (std::find(m_out.cacheOnly.begin(), m_out.cacheOnly.end(), away) == m_out.cacheOnly.end())
      m_out.cacheOnly.push_back(away);
  }

  bool TopSites(std::vector<std::string>* roots) {
    Wait("");
    const int result = m_reader.Sites("", roots);
    return result == RESULT_DONE || Fail(result, "sites", "");
  }

  // Whether a site path given names a site: each of its names is listed below the one before
  // (a path the read API cannot route would list the sites of the level above it instead).
  // A remote site away that lists nothing from its cache cannot be judged, and passes.
  bool Known(const std::string& path) {
    std::string parent;
    for (size_t end = 0; end != std::string::npos;) {
      end = path.find('\\', parent.empty() ? 0 : parent.size() + 1);
      const std::string site = path.substr(0, end);
      std::vector<std::string> below;
      const int result = m_reader.Sites(parent, &below);
      if (result != RESULT_DONE) return CachedNothing() || Fail(result, "sites of " + parent, path);
      if (below.empty() && CachedNothing()) return true;
      if (std::find(below.begin(), below.end(), site) == below.end())
        return Fail(RESULT_NO_PROVIDER, "site " + path, path);
      parent = site;
    }
    return true;
  }

  // The sites with history at or below path: path itself when nothing is listed below it,
  // else the sites below it, followed down to kMaxSiteDepth names.
  bool Leaves(const std::string& path, int depth, std::vector<std::string>* out) {
    std::vector<std::string> below;
    const int result = m_reader.Sites(path, &below);
    if (result != RESULT_DONE) return CachedNothing() || Fail(result, "sites of " + path, path);
    if (below.empty()) {
      out->push_back(path);
      return true;
    }
    if (depth >= kMaxSiteDepth) return true;
    for (const std::string& site : below)
      if (!Leaves(site, depth + 1, out)) return false;
    return true;
  }

  bool Dates(const std::string& site, std::vector<ReportDate>* dates) {
    const int result = m_reader.Dates(site, dates);
    if (result != RESULT_DONE) {
      dates->clear();
      return CachedNothing() || Fail(result, "dates of " + site, site);
    }
    std::sort(dates->begin(), dates->end(),
              [](const ReportDate& a, const ReportDate& b) { return DateMs(a) < DateMs(b); });
    dates->erase(std::unique(dates->begin(), dates->end()), dates->end());
    return true;
  }

  // The sessions of a date, oldest first.
  bool Sessions(const std::string& site, const ReportDate& date, std::vector<ReportStamp>* out) {
    std::vector<ReportStamp> stamps;
    const int result = m_reader.Sessions(site, date, &stamps);
    if (result != RESULT_DONE)
      return CachedNothing() || Fail(result, "sessions of " + Where(site, date), site);
    std::sort(stamps.begin(), stamps.end(),
              [](const ReportStamp& a, const ReportStamp& b) { return StampMs(a) < StampMs(b); });
    out->insert(out->end(), stamps.begin(), stamps.end());
    return true;
  }

  // Every match of the site, in any order (Finish sorts them).
  bool InOrder(const std::string& site) {
    std::vector<ReportDate> dates;
    if (!Dates(site, &dates)) return false;
    size_t first = 0, end = dates.size();
    if (m_c.from) {
      // The first date that can have a session at or after `from`.
      while (first < end && DateMs(dates[first]) + kDayMs <= *m_c.from) ++first;
    }
    if (m_c.to) {
      while (end > first && DateMs(dates[end - 1]) >= *m_c.to) --end;
    }
    std::vector<ReportStamp> stamps;
    // Before those, the last session of an earlier date may run into the range.
    for (size_t d = first; d-- > 0 && stamps.empty();)
      if (!Sessions(site, dates[d], &stamps)) return false;
    if (!stamps.empty()) stamps.erase(stamps.begin(), stamps.end() - 1);
    for (size_t d = first; d < end; ++d)
      if (!Sessions(site, dates[d], &stamps)) return false;
    for (size_t k = 0; k < stamps.size(); ++k) {
      const int64_t start = StampMs(stamps[k]);
      const int64_t bound = k + 1 < stamps.size() ? StampMs(stamps[k + 1]) + kSecondMs : kNoBound;
      if (m_c.to && start >= *m_c.to) break;
      if (m_c.from && bound <= *m_c.from) continue;
      if (!Session(site, stamps[k])) return false;
    }
    return true;
  }

  // The site's matches from the newest session back, until nothing older can be among the
  // newest found.
  bool Newest(const std::string& site) {
    std::vector<ReportDate> dates;
    if (!Dates(site, &dates)) return false;
    while (!dates.empty() && m_c.to && DateMs(dates.back()) >= *m_c.to) dates.pop_back();
    int64_t bound = kNoBound;  // every event of the sessions not yet read is before it
    auto done = [&] { return (m_c.from && bound <= *m_c.from) || (Full() && Floor() >= bound); };
    for (size_t d = dates.size(); d-- > 0 && !done();) {
      std::vector<ReportStamp> stamps;
      if (!Sessions(site, dates[d], &stamps)) return false;
      for (size_t k = stamps.size(); k-- > 0 && !done();) {
        const int64_t start = StampMs(stamps[k]);
        if (!(m_c.to && start >= *m_c.to) && !Session(site, stamps[k])) return false;
        bound = std::min(bound, start + kSecondMs);
      }
    }
    return true;
  }

  bool Full() const { return m_c.newest > 0 && m_heap.size() >= m_c.newest; }
  // The oldest of the newest kept (the root of the heap); with Full() only.
  int64_t Floor() const { return m_heap.front().time; }

  // Reads a session's events a page at a time and keeps those that match.
  bool Session(const std::string& site, const ReportStamp& stamp) {
    ++m_out.sessionsRead;
    RecordPages pages(m_reader, READ_SITE_DATE_TIME_EVENT, site, stamp, kEventRecordSize);
    std::vector<uint8_t> bytes;
    std::shared_ptr<SearchSession> session;
    std::vector<char> sensorWanted;
    std::array<char, 256> filterWanted{};
    while (!pages.Ended()) {
      const auto first = static_cast<size_t>(pages.Position());
      const int result = pages.Next(&bytes);
      if (result != RESULT_DONE)
        return CachedNothing() || Fail(result, "events of " + Where(site, stamp), site);
      const size_t count = bytes.size() / kEventRecordSize;
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* record = bytes.data() + i * kEventRecordSize;
        if (m_c.withPictures && record[event_field::kImageCount] == 0) continue;
        const bool timed = m_c.from || m_c.to || Full();
        const int64_t time = timed ? RecordMs(record) : 0;
        if ((m_c.from && time < *m_c.from) || (m_c.to && time >= *m_c.to)) continue;
        if (Full() && time < Floor()) continue;
        if (!m_text.Empty() &&
            !m_text.Matches(std::string_view(reinterpret_cast<const char*>(record) +
                                                 event_field::kText,
                                             kNameFieldSize)))
          continue;
        if (!session) {
          session = std::make_shared<SearchSession>();
          session->site = site;
          session->stamp = stamp;
          if (!Names(session.get(), &sensorWanted, &filterWanted))
            return m_out.result == RESULT_DONE;
        }
        EventRecord event = EventRecord::Decode(record);
        if (!m_c.sensors.empty() && !((event.flags & kEventFromSensor) &&
                                      event.sensorId < sensorWanted.size() &&
                                      sensorWanted[event.sensorId]))
          continue;
        if (!m_c.filters.empty() && !filterWanted[event.filterId]) continue;
        if (!Keep(SearchHit{session, first + i, event, timed ? time : EventMs(event.time),
                            m_siteOrder}))
          return false;
      }
    }
    return true;
  }

  // Reads the session's filters and sensors and which of them the criteria want. False when
  // the read failed: as an error (m_out.result set), or with the site's cache holding nothing.
  bool Names(SearchSession* session, std::vector<char>* sensorWanted,
             std::array<char, 256>* filterWanted) {
    bool empty = false;
    const int result =
        ReadSessionNames(m_reader, session->site, session->stamp, &session->names, &empty);
    if (result != RESULT_DONE) {
      if (!CachedNothing())
        Fail(result, "names of " + Where(session->site, session->stamp), session->site);
      return false;
    }
    auto wanted = [](const std::vector<std::string>& names, const char* field) {
      return std::find(names.begin(), names.end(), NameText(field)) != names.end();
    };
    if (!m_c.sensors.empty())
      for (const SensorRecord& s : session->names.sensors)
        sensorWanted->push_back(wanted(m_c.sensors, s.name));
    if (!m_c.filters.empty()) {
      // An event names the first filter listed with its id.
      std::array<bool, 256> seen{};
      for (const FilterRecord& f : session->names.filters) {
        if (seen[f.id]) continue;
        seen[f.id] = true;
        (*filterWanted)[f.id] = wanted(m_c.filters, f.name);
      }
    }
    return true;
  }

  // Whether a comes before b in the answer.
  bool First(const SearchHit& a, const SearchHit& b) const {
    return m_c.newest ? HitBefore(b, a) : HitBefore(a, b);
  }

  // Takes a match; false when it cannot be kept (the search fails).
  bool Keep(SearchHit hit) {
    if (!m_heaped) {
      ++m_out.matches;
      return m_sorted.Add(std::move(hit)) || Fail(RESULT_FAILED, "temporary file", "");
    }
    if (!m_c.newest) ++m_out.matches;
    // A heap of the first m_kept of the answer found, the last of them at its root.
    auto first = [this](const SearchHit& a, const SearchHit& b) { return First(a, b); };
    if (m_heap.size() < m_kept) {
      m_heap.push_back(std::move(hit));
      std::push_heap(m_heap.begin(), m_heap.end(), first);
    } else if (!m_heap.empty() && First(hit, m_heap.front())) {
      std::pop_heap(m_heap.begin(), m_heap.end(), first);
      m_heap.back() = std::move(hit);
      std::push_heap(m_heap.begin(), m_heap.end(), first);
    }
    return true;
  }

  // Hands on the answer's matches of the page asked for.
  void Hand(const SearchHit& hit) {
    if (m_handed >= m_c.skip && m_handed - m_c.skip < m_c.count) m_sink(hit);
    ++m_handed;
  }

  SearchOutcome Finish() {
    if (m_out.result != RESULT_DONE) return std::move(m_out);
    if (!m_heaped) {
      if (!m_sorted.Drain([this](const SearchHit& hit) { Hand(hit); }))
        Fail(RESULT_FAILED, "temporary file", "");
      return std::move(m_out);
    }
    std::sort_heap(m_heap.begin(), m_heap.end(),
                   [this](const SearchHit& a, const SearchHit& b) { return First(a, b); });
    if (m_c.newest) m_out.matches = m_heap.size();
    for (const SearchHit& hit : m_heap) Hand(hit);
    return std::move(m_out);
  }

  // A page that ends this early is kept in a heap rather than sorted whole.
  static constexpr size_t kPageHeap = 1024;

  SiteReader& m_reader;
  const WaitForSite& m_wait;
  const SearchCriteria& m_c;
  const Sink& m_sink;
  TextMatch m_text;
  bool m_heaped;                 // the answer is kept in a heap, not sorted whole
  size_t m_kept;                 // the heap's size: newest, or the end of the page
  std::vector<SearchHit> m_heap;
  SortedHits m_sorted;           // without a heap
  size_t m_handed = 0;           // the matches of the answer handed on or skipped
  SearchOutcome m_out;
  size_t m_siteOrder = 0;
};

SearchOutcome HistorySearch::Find(const SearchCriteria& criteria, const Sink& sink) {
  return Run(*this, criteria, sink).Go();
}

SearchOutcome HistorySearch::Sites(const std::vector<std::string>& sites,
                                   std::vector<std::string>* leaves) {
  SearchCriteria criteria;
  criteria.sites = sites;
  const Sink none;
  return Run(*this, criteria, none).Walk(leaves);
}

}  // namespace zv::read
