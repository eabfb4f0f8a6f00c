// Follows one site with history (a leaf of the site walk) for new events: where it stands (the
// session followed and the position of the next event to hand on there) and, at each look,
// what is new since. Sessions are followed in stamp order and events in store order, each
// handed on once; a look moves to the next session only once every event of the one
// followed was handed on, and a newer session exists (then the older one is never written
// again).
//
// When an event is handed on: a host stores the record first and its pictures after it, each
// picture rewriting the record (its picture count). So an event is handed on once the next
// event of its session exists, or a newer session does, or its record read the same at two
// looks kSettle apart, or, at the latest, at the first look kSettleMost after it was first
// seen, as it then reads. Its JSON then names its pictures, unless a host takes longer than
// kSettle between two of them.
//
// A look is whole or nothing: the reads of one look change where the follower stands only when
// every one of them succeeded and the site answered them itself (not from its cache alone,
// SiteWatch::CacheOnly); otherwise nothing is handed on and the next look reads the same
// again, so a site that drops misses nothing.
//
// Owned by the event watch; used on its thread, with the reader it reads through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "read/HistorySearch.h"
#include "read/SiteReader.h"

namespace zv::read {

class SiteFollower {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSettle{250};
  static constexpr std::chrono::milliseconds kSettleMost{600};
  // The events one look hands on at most; a look that found more says so (Look::more).
  static constexpr size_t kMostHits = 4096;

  // since: HistoryTime milliseconds, the events from then on (stored ones included); none:
  // those stored after the first look. order: the site's place among those watched.
  SiteFollower(std::string site, size_t order, std::optional<int64_t> since)
      : m_site(std::move(site)), m_order(order), m_since(since) {}

  struct Look {
    int result = RESULT_DONE;  // or the failed read's result (nothing handed on)
    std::string failedRead;
    bool more = false;  // kMostHits were handed on and more may wait: look again at once
    // When a record not yet settled is to be looked at again.
    std::optional<Clock::time_point> settle;
  };
  // Where the follow begins, read now rather than at the first look (so that with no
  // `since`, the events stored from now on are handed on); a failed read leaves it to the
  // first look.
  void Begin(SiteReader& reader);
  // Reads what is new and appends the events to hand on to *hits, in store order.
  Look Next(SiteReader& reader, Clock::time_point now, std::vector<SearchHit>* hits);

  const std::string& Site() const { return m_site; }
  // The session followed, when there is one.
  const std::optional<ReportStamp>& Session() const { return m_state.session; }

 private:
  struct State {
    bool begun = false;
    std::optional<ReportStamp> session;
    int64_t next = 0;                 // the position of the next event to hand on there
    std::vector<uint8_t> tail;        // the record at `next` as last read, not yet settled
    Clock::time_point tailSeen{};     // when it first read so
    Clock::time_point tailFirst{};    // when the record at `next` was first read
  };
  class Reads;

  const std::string m_site;
  const size_t m_order;
  const std::optional<int64_t> m_since;
  State m_state;
};

}  // namespace zv::read
