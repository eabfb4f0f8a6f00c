// A search of the history of one or more sites: the events of a time range (by each event's
// own time: from inclusive, to exclusive) that match the criteria, read through a SiteReader
// (the read API) from the station's own archive and remote sites alike. No site given: every
// site the station reads, that is the sites below the empty path and, below each one that has
// sites of its own (a relay), its sites, down to kMaxSiteDepth names; a site given that has
// sites below it is searched as those.
//
// It reads only what the criteria need. A site's sessions are taken as consecutive recordings:
// a session's events begin at its stamp and come before the next session's stamp (to the
// second, as events are stored as they happen), the newest session's run on. So a session
// whose stamp is at or after `to`, or whose successor starts (plus a second) at or before
// `from`, is never opened; of the dates before `from` only the last is listed (its last
// session may run past midnight into the range), of those at or after `to` none. With
// `newest`, dates and sessions are read newest first and the walk stops once the N matches
// found are all newer than anything unread. An archive whose events were stamped later than
// they were stored (after the next session began) can lose events to these bounds.
//
// A session's filters and sensors are read only when one of its events matches the rest of
// the criteria. Before the reads of each top-level site the caller's waitForSite is called
// (ReadStation::WaitForSite: it sets the reader's SiteWatch for that site); the sites that
// answered from their cache alone are reported.
//
// The matches are handed to a sink in the answer's order once the walk is done, never held
// all at once: `newest` keeps a heap of the N asked for, a page (skip + count) that small keeps
// a heap of its matches, and any other answer goes through SortedHits, which holds a bounded
// number of them and puts the rest aside in a temporary file (a site's walk is not always in
// time order: a damaged record, a clock set back). Nothing is handed on when a read fails.
// Used on the reader's thread; one search at a time per reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "read/SessionRecords.h"
#include "read/SiteReader.h"

namespace zv::read {

struct SearchCriteria {
  std::vector<std::string> sites;  // site paths, names joined by '\\'; none: every site
  std::optional<int64_t> from;     // HistoryTime milliseconds, inclusive
  std::optional<int64_t> to;       // exclusive
  std::vector<std::string> sensors;  // UTF-8 sensor names, exact; any of them (none: any event)
  std::vector<std::string> filters;  // UTF-8 filter names, exact; any of them
  std::string text;                  // a case-insensitive part of the event's text (TextMatch)
  bool withPictures = false;         // only events with a picture
  size_t newest = 0;                 // the N newest only, newest first (0: all, in time order)
  // A page of the answer: the matches from the skip-th on (0 the first), at most count of them.
  size_t skip = 0;
  size_t count = SIZE_MAX;
};

// What the matches of one session share: where it is, and the filters and sensors its events
// name (SessionRecords without events).
struct SearchSession {
  std::string site;
  ReportStamp stamp{};
  SessionRecords names;
};

struct SearchHit {
  std::shared_ptr<const SearchSession> session;
  size_t index = 0;  // the event's index in its session
  archive::EventRecord event;
  int64_t time = 0;       // HistoryTime of the event
  size_t siteOrder = 0;   // the order its site was searched in, to order equal times
};

struct SearchOutcome {
  int result = RESULT_DONE;  // or the result of the read that failed; the hits are then partial
  std::string failedRead;    // what that read was, e.g. "dates of North\\Local"
  std::string failedSite;    // the site path it read
  // The length of the whole answer, page or not: every match, or with newest those kept.
  size_t matches = 0;
  // SiteWatch::Away() of each site that answered from its cache alone (maybe incomplete).
  std::vector<std::string> cacheOnly;
  size_t sessionsRead = 0;  // sessions whose events were read
};

class HistorySearch {
 public:
  using WaitForSite = std::function<void(const std::string& site)>;
  using Sink = std::function<void(const SearchHit& hit)>;
  // How many names deep relays are followed below the empty path.
  static constexpr int kMaxSiteDepth = 8;

  HistorySearch(SiteReader& reader, WaitForSite waitForSite)
      : m_reader(reader), m_waitForSite(std::move(waitForSite)) {}

  // Hands the matches to sink in time order, or with criteria.newest the newest ones, newest
  // first; the page of them the criteria ask for only.
  SearchOutcome Find(const SearchCriteria& criteria, const Sink& sink);
  // The sites Find walks for these sites (none: every site), in its order, into *leaves; a
  // site given that does not exist fails as in Find (RESULT_NO_PROVIDER).
  SearchOutcome Sites(const std::vector<std::string>& sites, std::vector<std::string>* leaves);

  // How many matches are held before they are put aside, and how many runs are merged at once
  // (SortedHits). For tests.
  void SetSpillForTest(size_t held, size_t fanIn) {
    m_held = held;
    m_fanIn = fanIn;
  }

 private:
  class Run;

  SiteReader& m_reader;
  WaitForSite m_waitForSite;
  size_t m_held = 0;   // 0: SortedHits' own
  size_t m_fanIn = 0;
};

}  // namespace zv::read
