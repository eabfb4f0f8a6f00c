// HistorySearch over sites held in memory: which events each criterion keeps (time-range
// edges at a session boundary and at midnight, sensor, filter, text, pictures, several sites
// and a relay), how few sessions `newest` and a time range open, and the day timeline's
// buckets.
#include "read/HistorySearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "read/DayTimeline.h"
#include "read/HistoryTime.h"
#include "support/MemorySiteProvider.h"

namespace {

using namespace zv::read;
using zv::archive::EventRecord;
using zv::archive::kEventFromSensor;
using zv::test::MemorySession;
using zv::test::MemorySiteProvider;

// A site in memory that counts the sessions whose events are opened.
class CountingSite : public MemorySiteProvider {
 public:
  using MemorySiteProvider::MemorySiteProvider;
  std::atomic<int> sessionsOpened{0};

 protected:
  void OnReadCreate(HandleInfo* record) override {
    if (record->type == READ_SITE_DATE_TIME_EVENT) ++sessionsOpened;
    MemorySiteProvider::OnReadCreate(record);
  }
};

constexpr uint16_t kSystem = 0xFFFF;  // an event not from a sensor

EventRecord Event(int day, int hour, int minute, int second, int ms, uint8_t filter,
                  uint16_t sensor, const char* text, int pictures = 0) {
  EventRecord e;
  e.flags = sensor == kSystem ? 0 : kEventFromSensor;
  e.sensorId = sensor == kSystem ? 0 : sensor;
  e.filterId = filter;
  e.time = SYSTEMTIME{2026, 3, 0, static_cast<uint16_t>(day), static_cast<uint16_t>(hour),
                      static_cast<uint16_t>(minute), static_cast<uint16_t>(second),
                      static_cast<uint16_t>(ms)};
  e.imageCount = static_cast<uint8_t>(pictures);
  for (int p = 0; p < pictures; ++p) e.images[p] = p;
  snprintf(e.text, sizeof e.text, "%s", text);
  return e;
}

MemorySession& Session(MemorySiteProvider& site, int day, int hour, int minute) {
  MemorySession& s = site.AddSession(
      ReportStamp{{26, 3, static_cast<uint8_t>(day)}, static_cast<uint8_t>(hour),
                  static_cast<uint8_t>(minute), 0});
  s.AddFilter(1, "Motion");
  s.AddFilter(2, "Intrusion");
  s.AddSensor("Gate camera");
  s.AddSensor("Yard camera");
  return s;
}

int64_t At(int day, int hour, int minute, int second = 0) {
  return TimeMs(2026, 3, day, hour, minute, second, 0);
}

// An outcome with the matches handed on, in the order handed.
struct Gathered : SearchOutcome {
  std::vector<SearchHit> hits;
};

Gathered Gather(HistorySearch& search, const SearchCriteria& criteria) {
  Gathered out;
  static_cast<SearchOutcome&>(out) =
      search.Find(criteria, [&out](const SearchHit& hit) { out.hits.push_back(hit); });
  return out;
}

// "SITE DD HH:MM:SS.mmm" of each hit, in the order found.
std::vector<std::string> Found(const Gathered& outcome) {
  std::vector<std::string> out;
  for (const SearchHit& hit : outcome.hits) {
    const SYSTEMTIME& t = hit.event.time;
    char text[64];
    snprintf(text, sizeof text, " %02d %02d:%02d:%02d.%03d", t.wDay, t.wHour, t.wMinute,
             t.wSecond, t.wMilliseconds);
    out.push_back(hit.session->site + text);
  }
  return out;
}

class HistorySearchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Local: two sessions on the 1st (the first's last event a millisecond before the second
    // begins), one from 23:50 that runs past midnight, and one on the 2nd at 06:00.
    MemorySession& a = Session(m_local, 1, 8, 0);
    a.AddEvent(Event(1, 8, 0, 0, 0, 1, 0, "Motion at the gate", 2));
    a.AddEvent(Event(1, 8, 30, 0, 0, 2, 1, "Person in the YARD"));
    a.AddEvent(Event(1, 9, 59, 59, 999, 1, kSystem, "System check"));
    MemorySession& b = Session(m_local, 1, 10, 0);
    b.AddEvent(Event(1, 10, 0, 0, 0, 2, 0, "Caf\xC9 door", 1));  // Windows-1252 É
    b.AddEvent(Event(1, 23, 49, 59, 999, 1, 1, "\x8Akoda at the yard"));  // Windows-1252 Š
    MemorySession& c = Session(m_local, 1, 23, 50);
    c.AddEvent(Event(1, 23, 59, 59, 999, 1, 0, "Before midnight"));
    c.AddEvent(Event(2, 0, 0, 0, 0, 2, 1, "At midnight", 1));
    MemorySession& d = Session(m_local, 2, 6, 0);
    d.AddEvent(Event(2, 6, 0, 0, 0, 1, 1, "Morning"));
    // North, a relay, with one site below it.
    MemorySession& n = Session(m_northLocal, 1, 9, 0);
    n.AddEvent(Event(1, 9, 0, 0, 0, 2, 0, "North gate", 1));
    n.AddEvent(Event(1, 12, 0, 0, 0, 1, 1, "North yard"));
    ASSERT_EQ(m_north.CZvReportLoaderClient::Link(&m_northLocal), 1);
    ASSERT_EQ(m_reader.Link(&m_local), 1);
    ASSERT_EQ(m_reader.Link(&m_north), 1);
  }

  Gathered Find(const SearchCriteria& criteria) {
    HistorySearch search(m_reader, [this](const std::string& site) { m_waited.push_back(site); });
    Gathered outcome = Gather(search, criteria);
    EXPECT_EQ(outcome.result, RESULT_DONE) << outcome.failedRead;
    return outcome;
  }

  CountingSite m_local{"Local"};
  MemorySiteProvider m_north{"North"};
  CountingSite m_northLocal{"Local"};
  SiteReader m_reader{std::chrono::seconds(5)};
  std::vector<std::string> m_waited;
};

TEST_F(HistorySearchTest, EachCriterionKeepsItsEvents) {
  struct Case {
    const char* name;
    SearchCriteria criteria;
    std::vector<std::string> found;
  };
  auto from = [](int64_t t) { SearchCriteria c; c.from = t; return c; };
  auto to = [](int64_t t) { SearchCriteria c; c.to = t; return c; };
  auto local = [](SearchCriteria c) { c.sites = {"Local"}; return c; };
  SearchCriteria sensor, sensors, filter, text, cafe, skoda, pictures, north, relay, both;
  sensor.sensors = {"Gate camera"};
  sensors.sensors = {"Yard camera", "Gate camera"};
  filter.filters = {"Intrusion", "Nothing"};
  text.text = "yArD";
  cafe.text = "CAFÉ";
  skoda.text = "ŠKODA";
  pictures.withPictures = true;
  north.sites = {"North\\Local"};
  relay.sites = {"North"};
  SearchCriteria within = from(At(1, 8, 15));
  within.to = At(1, 9, 59, 59);
  both = local(from(At(1, 10, 0)));
  both.to = At(2, 0, 0);
  both.filters = {"Motion"};
  both.sensors = {"Yard camera"};
  const std::vector<Case> cases = {
      {"every site, in time order", {},
       {"Local 01 08:00:00.000", "Local 01 08:30:00.000", "North\\Local 01 09:00:00.000",
        "Local 01 09:59:59.999", "Local 01 10:00:00.000", "North\\Local 01 12:00:00.000",
        "Local 01 23:49:59.999", "Local 01 23:59:59.999", "Local 02 00:00:00.000",
        "Local 02 06:00:00.000"}},
      {"from, inclusive, at a session's start", local(from(At(1, 10, 0))),
       {"Local 01 10:00:00.000", "Local 01 23:49:59.999", "Local 01 23:59:59.999",
        "Local 02 00:00:00.000", "Local 02 06:00:00.000"}},
      {"to, exclusive, at a session's start", local(to(At(1, 10, 0))),
       {"Local 01 08:00:00.000", "Local 01 08:30:00.000", "Local 01 09:59:59.999"}},
      {"from midnight: a session of the day before runs into it", local(from(At(2, 0, 0))),
       {"Local 02 00:00:00.000", "Local 02 06:00:00.000"}},
      {"to midnight", local(to(At(2, 0, 0))),
       {"Local 01 08:00:00.000", "Local 01 08:30:00.000", "Local 01 09:59:59.999",
        "Local 01 10:00:00.000", "Local 01 23:49:59.999", "Local 01 23:59:59.999"}},
      {"a range within one session", local(within), {"Local 01 08:30:00.000"}},
      {"a sensor (system events name none)", local(sensor),
       {"Local 01 08:00:00.000", "Local 01 10:00:00.000", "Local 01 23:59:59.999"}},
      {"any of two sensors", local(sensors),
       {"Local 01 08:00:00.000", "Local 01 08:30:00.000", "Local 01 10:00:00.000",
        "Local 01 23:49:59.999", "Local 01 23:59:59.999", "Local 02 00:00:00.000",
        "Local 02 06:00:00.000"}},
      {"a filter", local(filter),
       {"Local 01 08:30:00.000", "Local 01 10:00:00.000", "Local 02 00:00:00.000"}},
      {"text in any case", local(text), {"Local 01 08:30:00.000", "Local 01 23:49:59.999"}},
      {"text against a Windows-1252 É", local(cafe), {"Local 01 10:00:00.000"}},
      {"text against a Windows-1252 Š", local(skoda), {"Local 01 23:49:59.999"}},
      {"with pictures", local(pictures),
       {"Local 01 08:00:00.000", "Local 01 10:00:00.000", "Local 02 00:00:00.000"}},
      {"a site below a relay", north,
       {"North\\Local 01 09:00:00.000", "North\\Local 01 12:00:00.000"}},
      {"a relay: the sites below it", relay,
       {"North\\Local 01 09:00:00.000", "North\\Local 01 12:00:00.000"}},
      {"every criterion at once", both, {"Local 01 23:49:59.999"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Found(Find(c.criteria)), c.found) << c.name;
}

TEST_F(HistorySearchTest, EverySiteIsWaitedForBeforeItsReads) {
  Find({});
  EXPECT_EQ(m_waited, (std::vector<std::string>{"", "Local", "North"}));
}

TEST_F(HistorySearchTest, MatchesShareTheirSessionsNames) {
  SearchCriteria criteria;
  criteria.sites = {"Local"};
  criteria.to = At(1, 10, 0);
  const Gathered outcome = Find(criteria);
  ASSERT_EQ(outcome.hits.size(), 3u);
  EXPECT_EQ(outcome.hits[0].session, outcome.hits[2].session);
  EXPECT_EQ(outcome.hits[2].index, 2u);
  const SearchSession& session = *outcome.hits[1].session;
  EXPECT_EQ(session.stamp, (ReportStamp{{26, 3, 1}, 8, 0, 0}));
  ASSERT_EQ(session.names.sensors.size(), 2u);
  EXPECT_STREQ(session.names.sensors[1].name, "Yard camera");
  ASSERT_EQ(session.names.filters.size(), 2u);
  EXPECT_TRUE(session.names.events.empty());
}

TEST_F(HistorySearchTest, ASiteThatIsNotThereFailsTheSearch) {
  HistorySearch search(m_reader, nullptr);
  SearchCriteria criteria;
  criteria.sites = {"Local", "South"};
  const SearchOutcome outcome = Gather(search, criteria);
  EXPECT_EQ(outcome.result, RESULT_NO_PROVIDER);
  EXPECT_EQ(outcome.failedSite, "South");
}

// A site of `dates` dates x `sessions` sessions a day (every two hours from 00:00) x `events`
// events each (a minute apart from the session's start); the text of every event is "Ordinary"
// but where `special` says.
void FillHistory(MemorySiteProvider& site, int dates, int sessions, int events,
                 bool (*special)(int day, int session, int event) = nullptr) {
  for (int day = 1; day <= dates; ++day) {
    for (int s = 0; s < sessions; ++s) {
      MemorySession& session = Session(site, day, 2 * s, 0);
      for (int e = 0; e < events; ++e)
        session.AddEvent(Event(day, 2 * s, e, 0, 0, 1, 0,
                               special && special(day, s, e) ? "Special" : "Ordinary"));
    }
  }
}

TEST(HistorySearchReads, NewestOpensOnlyTheSessionsItNeeds) {
  CountingSite site{"Local"};
  CountingSite other{"Other"};
  FillHistory(site, 5, 4, 10, [](int day, int session, int) { return day == 3 && session == 1; });
  // The other site's history ends before the newest events of the first.
  FillHistory(other, 2, 4, 10);
  SiteReader reader(std::chrono::seconds(5));
  ASSERT_EQ(reader.Link(&site), 1);
  ASSERT_EQ(reader.Link(&other), 1);
  HistorySearch search(reader, nullptr);

  struct Case {
    const char* name;
    SearchCriteria criteria;
    int opened;       // sessions of Local opened
    int otherOpened;  // sessions of Other opened
  };
  SearchCriteria three, eleven, special, early, spanning, all;
  three.sites = {"Local"};
  three.newest = 3;
  eleven.sites = {"Local"};
  eleven.newest = 11;
  special.sites = {"Local"};
  special.text = "special";
  special.newest = 5;
  early.sites = {"Local"};
  early.to = At(2, 2, 2);  // two events of the 2nd's 02:00 session are before it
  early.newest = 3;
  spanning.sites = {"Local", "Other"};
  spanning.newest = 3;
  all.sites = {"Local"};
  all.from = At(4, 5, 0);  // inside the 04:00 session of the 4th
  all.to = At(5, 1, 0);
  const std::vector<Case> cases = {
      {"three of the newest session", three, 1, 0},
      {"eleven: one more session", eleven, 2, 0},
      // Back to the 3rd, 02:00: the four sessions of the 5th and of the 4th, three of the 3rd.
      {"matches only in an older session", special, 11, 0},
      {"newest before `to`: the session holding it and the one before", early, 2, 0},
      // Other's newest session is older than the three newest found at Local: opened to learn
      // that, and nothing before it.
      {"several sites", spanning, 1, 1},
      // Not newest: the 04:00 and 06:00 sessions of the 4th, the 00:00 session of the 5th.
      {"a time range", all, 3, 0},
  };
  for (const Case& c : cases) {
    site.sessionsOpened = 0;
    other.sessionsOpened = 0;
    const Gathered outcome = Gather(search, c.criteria);
    EXPECT_EQ(outcome.result, RESULT_DONE) << c.name;
    EXPECT_EQ(site.sessionsOpened.load(), c.opened) << c.name;
    EXPECT_EQ(other.sessionsOpened.load(), c.otherOpened) << c.name;
    EXPECT_EQ(outcome.sessionsRead, static_cast<size_t>(c.opened + c.otherOpened)) << c.name;

    // The same as the whole search's last matches, newest first.
    SearchCriteria whole = c.criteria;
    whole.newest = 0;
    std::vector<std::string> expected = Found(Gather(search, whole));
    if (c.criteria.newest) {
      std::reverse(expected.begin(), expected.end());
      expected.resize(std::min(expected.size(), c.criteria.newest));
    }
    EXPECT_EQ(Found(outcome), expected) << c.name;
  }
}

// A site whose event reads fail for the sessions of one hour.
class FailingSite : public MemorySiteProvider {
 public:
  using MemorySiteProvider::MemorySiteProvider;
  int failHour = -1;

  int DoReadSiteDateTimeEvent(int h, int64_t* position, void* records, int maxCount,
                              int* count) override {
    {
      std::lock_guard<std::recursive_mutex> guard(CZvReportLoaderClient::LinkLock());
      const HandleInfo* info = GetHandleInfo(h);
      if (info != nullptr && info->stamp.hour == failHour) return RESULT_FAILED;
    }
    return MemorySiteProvider::DoReadSiteDateTimeEvent(h, position, records, maxCount, count);
  }
};

// Three sites whose walks meet: equal times at one site and across sites, a clock set back
// within a session and an all-zero (damaged) record, whose time is the oldest of all.
class HistorySearchMerge : public testing::Test {
 protected:
  void SetUp() override {
    MemorySession& a = Session(m_a, 1, 8, 0);
    a.AddEvent(Event(1, 8, 0, 0, 0, 1, 0, "a"));
    a.AddEvent(Event(1, 8, 0, 1, 0, 1, 0, "a"));
    a.AddEvent(Event(1, 8, 0, 1, 0, 1, 1, "a"));
    a.AddEvent(Event(1, 7, 59, 0, 0, 1, 0, "a, set back"));
    Session(m_a, 1, 9, 0).AddEvent(Event(1, 9, 0, 0, 0, 1, 0, "a"));
    MemorySession& b = Session(m_b, 1, 8, 0);
    b.AddEvent(Event(1, 8, 0, 0, 0, 2, 0, "b"));
    b.AddEvent(Event(1, 8, 0, 1, 0, 2, 1, "b"));
    MemorySession& c = Session(m_c, 1, 8, 0);
    c.AddEvent(Event(1, 8, 0, 1, 0, 1, 1, "c"));
    c.AddEvent(EventRecord{});
    for (MemorySiteProvider* site : std::initializer_list<MemorySiteProvider*>{&m_a, &m_b, &m_c})
      ASSERT_EQ(m_reader.Link(site), 1);
  }

  // "SITE HH.INDEX" (the session's hour) of each hit.
  static std::vector<std::string> Labels(const Gathered& outcome) {
    std::vector<std::string> out;
    for (const SearchHit& hit : outcome.hits)
      out.push_back(hit.session->site + " " + std::to_string(hit.session->stamp.hour) + "." +
                    std::to_string(hit.index));
    return out;
  }

  FailingSite m_a{"A"};
  MemorySiteProvider m_b{"B"};
  MemorySiteProvider m_c{"C"};
  SiteReader m_reader{std::chrono::seconds(5)};
};

// However few matches are held and however many runs merged at once, the answer is the one
// held whole: in order, ties by site then index, every record as read.
TEST_F(HistorySearchMerge, PutAsideMatchesComeBackInTheAnswersOrder) {
  struct Case {
    const char* name;
    SearchCriteria criteria;
    std::vector<std::string> found;
    size_t matches;
  };
  auto page = [](size_t skip, size_t count, size_t newest = 0) {
    SearchCriteria c;
    c.skip = skip;
    c.count = count;
    c.newest = newest;
    return c;
  };
  const std::vector<Case> cases = {
      {"time order", {},
       {"C 8.1", "A 8.3", "A 8.0", "B 8.0", "A 8.1", "A 8.2", "B 8.1", "C 8.0", "A 9.0"}, 9},
      {"a short page", page(2, 3), {"A 8.0", "B 8.0", "A 8.1"}, 9},
      {"a long page from far in", page(7, 5000), {"C 8.0", "A 9.0"}, 9},
      {"a page past the end", page(20, SIZE_MAX), {}, 9},
      {"nothing but the count", page(0, 0), {}, 9},
      {"newest, equal times newest site first", page(0, SIZE_MAX, 5),
       {"A 9.0", "C 8.0", "B 8.1", "A 8.2", "A 8.1"}, 5},
      {"a page of the newest", page(1, 2, 4), {"C 8.0", "B 8.1"}, 4},
  };
  struct Spill {
    size_t held, fanIn;
  };
  for (const Spill spill : {Spill{0, 0}, Spill{1, 2}, Spill{2, 2}, Spill{3, 64}, Spill{4, 3}}) {
    HistorySearch whole(m_reader, nullptr);
    HistorySearch search(m_reader, nullptr);
    search.SetSpillForTest(spill.held, spill.fanIn);
    for (const Case& c : cases) {
      const std::string name =
          std::string(c.name) + ", held " + std::to_string(spill.held) + " of " +
          std::to_string(spill.fanIn);
      const Gathered outcome = Gather(search, c.criteria);
      EXPECT_EQ(outcome.result, RESULT_DONE) << name;
      EXPECT_EQ(Labels(outcome), c.found) << name;
      EXPECT_EQ(outcome.matches, c.matches) << name;
      const Gathered held = Gather(whole, c.criteria);
      ASSERT_EQ(held.hits.size(), outcome.hits.size()) << name;
      for (size_t i = 0; i < held.hits.size(); ++i) {
        std::array<uint8_t, zv::archive::kEventRecordSize> want{}, got{};
        held.hits[i].event.Encode(want.data());
        outcome.hits[i].event.Encode(got.data());
        EXPECT_EQ(want, got) << name << ": match " << i;
        EXPECT_EQ(held.hits[i].time, outcome.hits[i].time) << name << ": match " << i;
        EXPECT_EQ(held.hits[i].session->names.filters.size(),
                  outcome.hits[i].session->names.filters.size())
            << name << ": match " << i;
      }
    }
  }
}

// A read failing after matches were found, held or put aside, ends the search with nothing
// handed on.
TEST_F(HistorySearchMerge, AFailedReadHandsNothingOn) {
  m_a.failHour = 9;  // A's last session: after A's others, before B and C
  for (const size_t held : {size_t{0}, size_t{1}, size_t{3}}) {
    for (const size_t newest : {size_t{0}, size_t{2}}) {
      HistorySearch search(m_reader, nullptr);
      search.SetSpillForTest(held, 2);
      SearchCriteria criteria;
      criteria.newest = newest;
      criteria.sites = {"C", "A", "B"};  // matches of C found before A fails
      const Gathered outcome = Gather(search, criteria);
      const std::string name = "held " + std::to_string(held) + ", newest " +
                               std::to_string(newest);
      EXPECT_EQ(outcome.result, RESULT_FAILED) << name;
      EXPECT_EQ(outcome.failedSite, "A") << name;
      EXPECT_EQ(outcome.failedRead, "events of A 2026-03-01 09:00:00") << name;
      EXPECT_TRUE(outcome.hits.empty()) << name;
    }
  }
}

TEST(DayTimelineCounts, EventsFallInTheirTenMinutes) {
  CountingSite site{"Local"};
  MemorySession& before = Session(site, 1, 23, 0);  // the day before, running past midnight
  before.AddEvent(Event(1, 23, 59, 59, 999, 1, 0, "not counted"));
  before.AddEvent(Event(2, 0, 0, 0, 0, 1, 0, "bucket 0"));
  MemorySession& day = Session(site, 2, 0, 0);
  for (auto [h, m, s, ms] : std::vector<std::array<int, 4>>{{0, 9, 59, 999},  // bucket 0
                                                            {0, 10, 0, 0},    // bucket 1
                                                            {12, 0, 0, 0},    // bucket 72
                                                            {12, 0, 0, 0},
                                                            {23, 50, 0, 0},   // bucket 143
                                                            {23, 59, 59, 999}})
    day.AddEvent(Event(2, h, m, s, ms, 1, 0, "counted"));
  day.AddEvent(Event(2, 12, 5, 0, 0, 2, 1, "another sensor and filter"));
  day.AddEvent(Event(3, 0, 0, 0, 0, 1, 0, "the next day"));
  Session(site, 3, 0, 0).AddEvent(Event(3, 0, 0, 0, 0, 1, 0, "the next day"));
  SiteReader reader(std::chrono::seconds(5));
  ASSERT_EQ(reader.Link(&site), 1);
  HistorySearch search(reader, nullptr);

  DayTimeline all = CountDay(search, "Local", ReportDate{26, 3, 2}, {}, {});
  ASSERT_EQ(all.status.result, RESULT_DONE);
  std::array<long long, 144> expected{};
  expected[0] = 2;
  expected[1] = 1;
  expected[72] = 3;
  expected[143] = 2;
  EXPECT_EQ(all.counts, expected);

  DayTimeline gate = CountDay(search, "Local", ReportDate{26, 3, 2}, {"Gate camera"}, {"Motion"});
  expected[72] = 2;
  EXPECT_EQ(gate.counts, expected);
}

}  // namespace
