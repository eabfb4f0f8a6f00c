#include "read/SiteFollower.h"

#include <algorithm>
#include <climits>

#include "read/HistoryTime.h"
#include "read/RecordPages.h"
#include "read/SessionRead.h"

namespace zv::read {

using namespace zv::archive;

// The reads of one look, on a copy of the follower's state.
class SiteFollower::Reads {
 public:
  Reads(SiteFollower& owner, SiteReader& reader, Clock::time_point now,
        std::vector<SearchHit>* hits)
      : m_owner(owner), m_reader(reader), m_now(now), m_hits(hits), m_s(owner.m_state) {}

  void Start() {
    if (m_s.begun || !Begin() || m_reader.Site().CacheOnly()) return;
    m_s.begun = true;
    m_owner.m_state = std::move(m_s);
  }

  Look Go() {
    const size_t handed = m_hits->size();
    if (!m_s.begun && !Begin()) return Failed(handed);
    m_s.begun = true;
    while (m_look.result == RESULT_DONE && m_s.session) {
      // A newer session, listed before the events are read: once it exists, the followed
      // session's events are all there.
      std::optional<ReportStamp> newer;
      if (!After(StampMs(*m_s.session), &newer)) break;
      bool whole = false;
      if (!Events(newer.has_value(), &whole)) break;
      if (!whole) {
        m_look.more = true;
        break;
      }
      if (!newer || m_s.next < m_count) break;
      m_s.session = newer;
      m_s.next = 0;
      m_s.tail.clear();
      m_names.reset();
    }
    if (!m_s.session && m_look.result == RESULT_DONE) {
      // Nothing was recorded when the follow began: the first session that appears, from
      // its first event.
      std::optional<ReportStamp> first;
      if (After(INT64_MIN, &first) && first) {
        m_s.session = first;
        m_s.next = 0;
        m_look.more = true;
      }
    }
    if (m_look.result != RESULT_DONE || m_reader.Site().CacheOnly()) return Failed(handed);
    m_owner.m_state = std::move(m_s);
    return m_look;
  }

 private:
  Look Failed(size_t handed) {
    m_hits->resize(handed);
    m_look.more = false;
    m_look.settle.reset();
    return m_look;
  }

  bool Fail(int result, const std::string& what) {
    m_look.result = result;
    m_look.failedRead = what + " of " + m_owner.m_site;
    return false;
  }

  bool Dates(std::vector<ReportDate>* dates) {
    const int result = m_reader.Dates(m_owner.m_site, dates);
    if (result != RESULT_DONE) return Fail(result, "dates");
    std::sort(dates->begin(), dates->end(),
              [](const ReportDate& a, const ReportDate& b) { return DateMs(a) < DateMs(b); });
    dates->erase(std::unique(dates->begin(), dates->end(),
                             [](const ReportDate& a, const ReportDate& b) {
                               return DateMs(a) == DateMs(b);
                             }),
                 dates->end());
    return true;
  }

  bool Sessions(const ReportDate& date, std::vector<ReportStamp>* out) {
    std::vector<ReportStamp> stamps;
    const int result = m_reader.Sessions(m_owner.m_site, date, &stamps);
    if (result != RESULT_DONE) return Fail(result, "sessions");
    std::sort(stamps.begin(), stamps.end(),
              [](const ReportStamp& a, const ReportStamp& b) { return StampMs(a) < StampMs(b); });
    out->insert(out->end(), stamps.begin(), stamps.end());
    return true;
  }

  // The first session stamped after bound (HistoryTime), if any.
  bool After(int64_t bound, std::optional<ReportStamp>* out) {
    std::vector<ReportDate> dates;
    if (!Dates(&dates)) return false;
    for (const ReportDate& date : dates) {
      if (DateMs(date) + kDayMs <= bound) continue;
      std::vector<ReportStamp> stamps;
      if (!Sessions(date, &stamps)) return false;
      for (const ReportStamp& stamp : stamps)
        if (StampMs(stamp) > bound) {
          *out = stamp;
          return true;
        }
    }
    return true;
  }

  // Where the follow begins: with `since`, the first session that may hold an event at or
  // after it (as HistorySearch bounds sessions: each runs until the next one's stamp plus a
  // second, the newest one on); else after the newest session's last event.
  bool Begin() {
    std::vector<ReportDate> dates;
    if (!Dates(&dates)) return false;
    const std::optional<int64_t>& since = m_owner.m_since;
    size_t first = dates.size();
    if (since) {
      first = 0;
      while (first < dates.size() && DateMs(dates[first]) + kDayMs <= *since) ++first;
      if (first > 0) --first;  // its last session may run past midnight
    } else if (first > 0) {
      --first;
    }
    std::vector<ReportStamp> stamps;
    for (size_t d = first; d < dates.size(); ++d)
      if (!Sessions(dates[d], &stamps)) return false;
    m_s.session.reset();
    m_s.next = 0;
    if (stamps.empty()) return true;
    if (!since) {
      m_s.session = stamps.back();
      int64_t total = 0;
      const int result = m_reader.RecordCount(READ_SITE_DATE_TIME_EVENT, m_owner.m_site,
                                              stamps.back(), kEventRecordSize, &total);
      if (result != RESULT_DONE && result != RESULT_FAILED) return Fail(result, "events");
      m_s.next = result == RESULT_DONE ? total : 0;
      return true;
    }
    for (size_t k = 0; k < stamps.size() && !m_s.session; ++k)
      if (k + 1 == stamps.size() || StampMs(stamps[k + 1]) + kSecondMs > *since)
        m_s.session = stamps[k];
    return true;
  }

  // Reads the followed session's events from `next` on and hands on those settled. *whole:
  // the session's last event was read (not cut off at kMostHits).
  bool Events(bool closed, bool* whole) {
    const size_t room = kMostHits - std::min(kMostHits, m_hits->size());
    const ReportStamp stamp = *m_s.session;
    RecordPages pages(m_reader, READ_SITE_DATE_TIME_EVENT, m_owner.m_site, stamp,
                      kEventRecordSize, m_s.next, static_cast<int64_t>(room) + 1);
    std::vector<uint8_t> bytes, page;
    while (!pages.Ended()) {
      const int result = pages.Next(&page);
      if (result == RESULT_FAILED) break;  // no events file yet: a session just begun
      if (result != RESULT_DONE) return Fail(result, "events");
      bytes.insert(bytes.end(), page.begin(), page.end());
    }
    const size_t count = bytes.size() / kEventRecordSize;
    *whole = count <= room;
    m_count = m_s.next + static_cast<int64_t>(count);
    for (size_t i = 0; i < count && i < room; ++i) {
      const uint8_t* record = bytes.data() + i * kEventRecordSize;
      if (i + 1 == count && !closed && !Settled(record)) return true;
      if (!Hand(stamp, record)) return false;
    }
    return true;
  }

  // Whether the last record read of an open session may be handed on (see the header).
  bool Settled(const uint8_t* record) {
    const bool same =
        !m_s.tail.empty() && std::equal(m_s.tail.begin(), m_s.tail.end(), record);
    if (m_s.tail.empty()) m_s.tailFirst = m_now;
    if (!same) {
      m_s.tail.assign(record, record + kEventRecordSize);
      m_s.tailSeen = m_now;
    }
    const Clock::time_point due = std::min(m_s.tailSeen + kSettle, m_s.tailFirst + kSettleMost);
    if (m_now >= due) return true;
    m_look.settle = due;
    return false;
  }

  bool Hand(const ReportStamp& stamp, const uint8_t* record) {
    EventRecord event = EventRecord::Decode(record);
    const int64_t time = EventMs(event.time);
    const int64_t index = m_s.next++;
    m_s.tail.clear();
    if (m_owner.m_since && time < *m_owner.m_since) return true;
    if (!m_names && !Names(stamp)) return false;
    m_hits->push_back(SearchHit{m_names, static_cast<size_t>(index), event, time, m_owner.m_order});
    return true;
  }

  // The session's filters and sensors, read again at each look that hands on its events (a
  // host may name new ones as it records).
  bool Names(const ReportStamp& stamp) {
    auto session = std::make_shared<SearchSession>();
    session->site = m_owner.m_site;
    session->stamp = stamp;
    bool empty = false;
    const int result = ReadSessionNames(m_reader, m_owner.m_site, stamp, &session->names, &empty);
    // A session without a filters or sensors file names none.
    if (result != RESULT_DONE && result != RESULT_FAILED) return Fail(result, "names");
    m_names = std::move(session);
    return true;
  }

  SiteFollower& m_owner;
  SiteReader& m_reader;
  const Clock::time_point m_now;
  std::vector<SearchHit>* m_hits;
  State m_s;
  Look m_look;
  int64_t m_count = 0;  // the followed session's events read so far
  std::shared_ptr<const SearchSession> m_names;  // read by this look, for its session
};

void SiteFollower::Begin(SiteReader& reader) {
  std::vector<SearchHit> none;
  Reads(*this, reader, Clock::now(), &none).Start();
}

SiteFollower::Look SiteFollower::Next(SiteReader& reader, Clock::time_point now,
                                      std::vector<SearchHit>* hits) {
  return Reads(*this, reader, now, hits).Go();
}

}  // namespace zv::read
