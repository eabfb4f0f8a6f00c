/*
 * Checks the pool with real threads over in-memory sites. The first test proves that borrowed
 * readers work in parallel, using a site whose reads wait for one another; the second has more
 * clients than readers and checks that no reader is lent twice at once and that no client gets
 * another's data. Worker threads count errors in atomics, and the expectations are checked after
 * the joins.
 */
#include "read/ReaderPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "format/ReportFormat.h"
#include "support/FakeLoaderProvider.h"
#include "support/MemorySiteProvider.h"

using zv::read::ReaderPool;
using zv::read::StationReader;

namespace {

using namespace std::chrono_literals;
using zv::archive::kEventRecordSize;

// A station of one site and no remote ones.
class OneSite : public zv::read::StationSites {
 public:
  explicit OneSite(CZvReportLoaderProvider& site) : m_site(site) {}
  bool LinkReader(CZvReportLoaderClient* reader) override { return reader->Link(&m_site) == 1; }
  CZvReportRemoteProviderEx* FindRemoteSite(const std::string&) override { return nullptr; }
  Facts GetFacts() override { return {}; }

 private:
  // Not owned: the tests declare the site before the station and the pool, so it outlives both.
  CZvReportLoaderProvider& m_site;
};

// A site whose date reads wait, up to a deadline, until `together` of them are under way at
// once, and note whether they were.
class MeetingSite : public zv::test::FakeLoaderProvider {
 public:
  explicit MeetingSite(int together) : FakeLoaderProvider("Site"), m_together(together) {
    dates = {{24, 5, 17}};
  }

  int DoReadSiteDate(int h, int64_t* position, ReportDate* out, int maxCount,
                     int* count) override {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      ++m_inside;
      m_met.notify_all();
      // The last read to arrive wakes the others and passes at once. If three reads ran one after
      // another, the first two would time out with m_inside at 1 and 2 and only the third would
      // pass, leaving met at 1 instead of 3.
      if (m_met.wait_for(lock, 10s, [&] { return m_inside >= m_together; })) ++met;
    }
    // The lock is released before the actual read, so the reads can overlap here too.
    return FakeLoaderProvider::DoReadSiteDate(h, position, out, maxCount, count);
  }

  std::atomic<int> met{0};  // reads that found the others under way

 private:
  const int m_together;
  std::mutex m_lock;
  std::condition_variable m_met;
  // Counts arrivals and is never lowered, so a read that wakes late still finds the condition
  // true.
  int m_inside = 0;
};

TEST(ReaderPoolThreads, RequestsReadAtTheSameTime) {
  constexpr int kRequests = 3;
  MeetingSite site(kRequests);
  OneSite station(site);
  // As many readers as requests; with fewer, a request would wait in Borrow and the reads could
  // not all meet.
  ReaderPool pool(station, kRequests, 5s);
  std::vector<std::thread> requests;
  std::atomic<int> done{0};
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&] {
      ReaderPool::Lease reader = pool.Borrow();
      reader->WaitForSite("Site");
      std::vector<ReportDate> dates;
      if (reader->Reader().Dates("Site", &dates) == RESULT_DONE && dates.size() == 1) ++done;
    });
  }
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(kRequests, done.load());
  EXPECT_EQ(kRequests, site.met.load());  // every read ran while the others did
}

// Twelve clients make 20 requests each, 240 in all, over three readers. Every client has its own
// session, told apart by both length and content: client 4 expects five records filled with byte
// 4, so an answer meant for another client cannot pass.
TEST(ReaderPoolThreads, ManyRequestsShareAFewReadersOneEach) {
  constexpr size_t kReaders = 3;
  constexpr int kClients = 12;
  constexpr int kRequestsEach = 20;
  zv::test::MemorySiteProvider site("Site");
  std::vector<ReportStamp> stamps;
  for (int i = 0; i < kClients; ++i) {
    stamps.push_back({{24, 5, 17}, 9, static_cast<uint8_t>(i), 0});
    zv::test::MemorySession& session = site.AddSession(stamps.back());
    session.events.assign(static_cast<size_t>(i + 1) * kEventRecordSize,
                          static_cast<uint8_t>(i));
  }
  OneSite station(site);
  ReaderPool pool(station, kReaders, 5s);
  EXPECT_EQ(kReaders, pool.Size());

  std::mutex lentLock;
  std::set<StationReader*> lent;  // the readers lent now
  std::atomic<size_t> mostLent{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRequestsEach; ++r) {
        ReaderPool::Lease reader = pool.Borrow();
        {
          std::lock_guard<std::mutex> lock(lentLock);
          // The insert fails if the reader is already in the set, meaning another client still
          // holds it.
          if (!lent.insert(&*reader).second) ++wrong;  // lent twice at once
          // Reading and then storing the maximum is not one atomic step; lentLock keeps other
          // clients out in between.
          mostLent = std::max(mostLent.load(), lent.size());
        }
        reader->WaitForSite("Site");
        std::vector<uint8_t> events;
        const int result = reader->Reader().Records(READ_SITE_DATE_TIME_EVENT, "Site",
                                                    stamps[static_cast<size_t>(c)],
                                                    kEventRecordSize, &events, 0, -1);
        if (result != RESULT_DONE ||
            events != std::vector<uint8_t>(static_cast<size_t>(c + 1) * kEventRecordSize,
                                           static_cast<uint8_t>(c)))
          ++wrong;
        // Locals are destroyed in reverse order: this lock is released first and the lease ends
        // after it. The reader has thus left the set before the pool can lend it again; the other
        // way round, the next borrower could be counted as an error.
        std::lock_guard<std::mutex> lock(lentLock);
        lent.erase(&*reader);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(0, wrong.load());
  // An upper bound only, since scheduling need not bring all three readers into use at the same
  // moment.
  EXPECT_LE(mostLent.load(), kReaders);
}

}  // namespace
