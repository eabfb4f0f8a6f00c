#include "read/SiteReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "format/ReportFormat.h"
#include "support/MemorySiteProvider.h"

using zv::read::SiteReader;
using zv::test::MemorySiteProvider;

namespace {

using namespace std::chrono_literals;
using zv::archive::kEventRecordSize;

const ReportStamp kStamp{{24, 5, 17}, 9, 30, 0};

// A site of one session whose events the reads fetch are logged: where each read started and
// how many records it asked for.
class LoggingSite : public MemorySiteProvider {
 public:
  explicit LoggingSite(int events) : MemorySiteProvider("Site") {
    zv::test::MemorySession& session = AddSession(kStamp);
    session.events.resize(static_cast<size_t>(events) * kEventRecordSize);
    for (size_t i = 0; i < session.events.size(); ++i)
      session.events[i] = static_cast<uint8_t>(i / kEventRecordSize * 7 + i % kEventRecordSize);
    m_events = session.events;
  }

  int DoReadSiteDateTimeEvent(int h, int64_t* position, void* records, int maxCount,
                              int* count) override {
    {
      std::lock_guard<std::mutex> lock(m_logLock);
      reads.emplace_back(*position, maxCount);
    }
    return MemorySiteProvider::DoReadSiteDateTimeEvent(h, position, records, maxCount, count);
  }

  // The bytes of events first to first + n - 1.
  std::vector<uint8_t> Events(int64_t first, int64_t n) const {
    const auto at = m_events.begin() + first * static_cast<long>(kEventRecordSize);
    return std::vector<uint8_t>(at, at + n * static_cast<long>(kEventRecordSize));
  }

  std::vector<std::pair<int64_t, int>> reads;  // (position, maxCount) of each read

 private:
  std::mutex m_logLock;
  std::vector<uint8_t> m_events;
};

// A site whose dates come only once `ready` is set; until then a read answers "more" with
// nothing, as a remote site does while it fetches. Raising the notice is the test's part
// (OnUpdate on the provider reaches the readers linked to it).
class SlowSite : public MemorySiteProvider {
 public:
  SlowSite() : MemorySiteProvider("Site") { AddSession(kStamp); }

  int DoReadSiteDate(int h, int64_t* position, ReportDate* out, int maxCount,
                     int* count) override {
    const int call = ++calls;
    const bool answered = ready.load();
    if (onCall) onCall(call);
    if (!answered) {
      *count = 0;
      return RESULT_MORE;
    }
    return MemorySiteProvider::DoReadSiteDate(h, position, out, maxCount, count);
  }

  void Notify() {
    const ReportStamp none{};
    OnUpdate(READ_SITE_DATE, 0, &none);
  }

  std::atomic<bool> ready{false};
  std::atomic<int> calls{0};
  std::function<void(int call)> onCall;  // runs inside each read call, before it answers
};

// A reader that never reads again on its own: only a notice wakes it.
constexpr zv::read::ReadRetry kNoticeOnly{1h, 1h};

TEST(SiteReader, ReadsExactlyThePositionsOfAPage) {
  struct Case {
    int64_t first, count;  // asked
    int64_t from, n;       // read back: events from..from+n-1
  };
  const Case cases[] = {
      {0, -1, 0, 1000},  {0, 10, 0, 10},     {300, 50, 300, 50},   {990, -1, 990, 10},
      {990, 50, 990, 10}, {600, 300, 600, 300}, {1000, 5, 1000, 0}, {5000, -1, 5000, 0},
      {17, 0, 17, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + ", count " + std::to_string(c.count));
    LoggingSite site(1000);
    SiteReader reader(5s);
    ASSERT_EQ(1, reader.Link(&site));
    std::vector<uint8_t> out;
    EXPECT_EQ(RESULT_DONE, reader.Records(READ_SITE_DATE_TIME_EVENT, "Site", kStamp,
                                          kEventRecordSize, &out, c.first, c.count));
    EXPECT_EQ(site.Events(c.from, c.n), out);
    // Every read starts where the last one ended, inside the range asked for, and none asks
    // for more than the range holds.
    int64_t next = c.first;
    const int64_t end = c.count < 0 ? INT64_MAX : c.first + c.count;
    for (const auto& [position, maxCount] : site.reads) {
      EXPECT_EQ(next, position);
      EXPECT_LE(position + maxCount, end);
      next = std::min<int64_t>(position + maxCount, c.from + c.n);
    }
    if (c.count == 0) {
      EXPECT_TRUE(site.reads.empty());
    }
  }
}

TEST(SiteReader, CountsRecordsWithAFewOneRecordReads) {
  struct Case {
    int events;
    int64_t held, beyond;  // what the caller knows
  };
  const Case cases[] = {{0, 0, -1},      {1, 0, -1},     {2, 0, -1},      {7, 0, -1},
                        {1000, 0, -1},   {1024, 0, -1},  {1025, 0, -1},   {1000, 1000, -1},
                        {1000, 900, -1}, {40, 0, 300},   {0, 0, 300},     {300, 0, 300},
                        {20000, 19900, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.events) + " events, held " + std::to_string(c.held) +
                 ", beyond " + std::to_string(c.beyond));
    LoggingSite site(c.events);
    SiteReader reader(5s);
    ASSERT_EQ(1, reader.Link(&site));
    int64_t total = -1;
    EXPECT_EQ(RESULT_DONE, reader.RecordCount(READ_SITE_DATE_TIME_EVENT, "Site", kStamp,
                                              kEventRecordSize, &total, c.held, c.beyond));
    EXPECT_EQ(c.events, total);
    const int64_t span = c.beyond >= 0 ? c.beyond - c.held : c.events - c.held + 1;
    EXPECT_LE(site.reads.size(), 2 * std::ceil(std::log2(span + 1)) + 1);
    for (const auto& [position, maxCount] : site.reads) EXPECT_EQ(1, maxCount);
  }
}

// Reads the dates of a site with a reader that reads again only when notified (or at its
// deadline, far beyond the test's patience): true when the read ended in time.
bool DatesOnNotice(SlowSite& site, std::vector<ReportDate>* dates) {
  SiteReader reader(30s, kNoticeOnly);
  EXPECT_EQ(1, reader.Link(&site));
  auto read = std::async(std::launch::async, [&] { return reader.Dates("Site", dates); });
  const bool ended = read.wait_for(10s) == std::future_status::ready;
  EXPECT_EQ(RESULT_DONE, read.get());
  return ended;
}

TEST(SiteReader, ANoticeWakesAReadThatFoundNothingYet) {
  SlowSite site;
  // The data comes, and is announced, while the reader sleeps after its first call.
  std::thread responder([&] {
    while (site.calls.load() < 1) std::this_thread::sleep_for(1ms);
    site.ready = true;
    site.Notify();
  });
  std::vector<ReportDate> dates;
  EXPECT_TRUE(DatesOnNotice(site, &dates));
  responder.join();
  EXPECT_EQ(1u, dates.size());
  EXPECT_EQ(2, site.calls.load());  // one call before the notice, one after: no polling
}

TEST(SiteReader, ANoticeRaisedDuringACallIsNotMissed) {
  SlowSite site;
  // The response lands while the first call runs, after it looked and found nothing.
  site.onCall = [&](int call) {
    if (call != 1) return;
    site.ready = true;
    site.Notify();
  };
  std::vector<ReportDate> dates;
  EXPECT_TRUE(DatesOnNotice(site, &dates));
  EXPECT_EQ(1u, dates.size());
  EXPECT_EQ(2, site.calls.load());
}

TEST(SiteReader, WithoutANoticeItReadsAgainAtAGrowingPaceUntilTheTimeout) {
  SlowSite site;
  SiteReader reader(600ms, {50ms, 200ms});
  ASSERT_EQ(1, reader.Link(&site));
  std::vector<ReportDate> dates;
  EXPECT_EQ(RESULT_MORE, reader.Dates("Site", &dates));
  // Reads at about 0, 50, 150, 350 and 550 ms and one at the deadline (fewer on a slow
  // machine): a few, not one per 20 ms; and more than one, since a remote site repeats a
  // request only when it is read again.
  EXPECT_GE(site.calls.load(), 2);
  EXPECT_LE(site.calls.load(), 8);
}

}  // namespace
