// The event watch over a site held in memory (new events, sessions and dates followed, a
// record that gains its pictures after it is stored, `since` replayed, nothing handed twice)
// and over an archive on disk that a host writes through objects of its own (inotify).
#include "read/EventWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "read/HistoryTime.h"
#include "read/ReadStation.h"
#include "support/MemorySiteProvider.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "zvreport/ZvImageJPEG.h"
#include "zvreport/ZvReport.h"

namespace {

using namespace zv::read;
using zv::archive::EventRecord;
using zv::test::MemorySession;
using zv::test::MemorySiteProvider;
using zv::test::TempDir;
using zv::test::WaitFor;

EventRecord Event(int day, int hour, int minute, const std::string& text) {
  EventRecord e;
  e.filterId = 1;
  e.time = SYSTEMTIME{2026, 3, 0, static_cast<uint16_t>(day), static_cast<uint16_t>(hour),
                      static_cast<uint16_t>(minute), 0, 0};
  snprintf(e.text, sizeof e.text, "%s", text.c_str());
  return e;
}

// A site in memory that grows while it is read, as a recording station's does.
class GrowingSite : public MemorySiteProvider {
 public:
  GrowingSite() : MemorySiteProvider("Local") {}

  void NewSession(int day, int hour, int minute) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    MemorySession& s = AddSession(ReportStamp{{26, 3, static_cast<uint8_t>(day)},
                                              static_cast<uint8_t>(hour),
                                              static_cast<uint8_t>(minute), 0});
    s.AddFilter(1, "Motion");
    m_last = &s;
  }
  // An event of the newest session; with pictures, its record is then rewritten to name them,
  // as a host's picture stores do.
  void Store(int day, int hour, int minute, const std::string& text, int pictures = 0) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    EventRecord e = Event(day, hour, minute, text);
    m_last->AddEvent(e);
    if (pictures == 0) return;
    e.imageCount = static_cast<uint8_t>(pictures);
    for (int p = 0; p < pictures; ++p) e.images[p] = p;
    e.Encode(m_last->events.data() + m_last->events.size() - zv::archive::kEventRecordSize);
  }

 private:
  MemorySession* m_last = nullptr;
};

// A station of that one site.
class MemoryStation : public StationSites {
 public:
  explicit MemoryStation(GrowingSite& site) : m_site(site) {}
  bool LinkReader(CZvReportLoaderClient* reader) override { return reader->Link(&m_site) == 1; }
  CZvReportRemoteProviderEx* FindRemoteSite(const std::string&) override { return nullptr; }
  Facts GetFacts() override { return {}; }

 private:
  GrowingSite& m_site;
};

// What a watch handed on: "SITE DATE-DAY SESSION-HH:MM:SS #INDEX TEXT (N pictures)".
class Handed {
 public:
  EventWatch::Sink Sink() {
    return [this](const SearchHit& hit) {
      char text[256];
      snprintf(text, sizeof text, "%s %02d %02d:%02d:%02d #%zu %s (%d)",
               hit.session->site.c_str(), hit.session->stamp.date.day, hit.session->stamp.hour,
               hit.session->stamp.minute, hit.session->stamp.second, hit.index, hit.event.text, hit.event.imageCount);
      std::lock_guard<std::mutex> lock(m_lock);
      m_lines.push_back(text);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }
  size_t Count() { return Lines().size(); }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

constexpr int kWaitMs = 20000;

TEST(EventWatchThreadsTest, FollowsNewEventsSessionsAndDatesEachOnce) {
  GrowingSite site;
  site.NewSession(1, 8, 0);
  site.Store(1, 8, 1, "before the watch");
  MemoryStation station(site);
  Handed handed;
  EventWatch watch(station, {}, handed.Sink());
  std::string error;
  ASSERT_TRUE(watch.Start(&error)) << error;

  site.Store(1, 8, 2, "first", 2);
  ASSERT_TRUE(WaitFor([&] { return handed.Count() == 1; }, kWaitMs));
  site.Store(1, 8, 3, "second");
  site.NewSession(1, 9, 0);  // a new session of the same date
  site.Store(1, 9, 1, "third", 1);
  site.NewSession(2, 0, 5);  // a new date
  site.Store(2, 0, 6, "fourth");
  site.Store(2, 0, 7, "fifth");
  ASSERT_TRUE(WaitFor([&] { return handed.Count() >= 5; }, kWaitMs));
  watch.Stop();
  EXPECT_EQ(handed.Lines(), (std::vector<std::string>{
                                "Local 01 08:00:00 #1 first (2)",
                                "Local 01 08:00:00 #2 second (0)",
                                "Local 01 09:00:00 #0 third (1)",
                                "Local 02 00:05:00 #0 fourth (0)",
                                "Local 02 00:05:00 #1 fifth (0)",
                            }));
}

TEST(EventWatchThreadsTest, SinceReplaysStoredEventsThenFollows) {
  GrowingSite site;
  site.NewSession(1, 8, 0);
  site.Store(1, 8, 1, "too early");
  site.Store(1, 9, 59, "early in the session that runs into since");
  site.Store(1, 10, 1, "replayed a");
  site.NewSession(2, 7, 0);
  site.Store(2, 7, 1, "replayed b");
  MemoryStation station(site);
  Handed handed;
  WatchOptions options;
  options.since = TimeMs(2026, 3, 1, 10, 0, 0, 0);
  EventWatch watch(station, options, handed.Sink());
  std::string error;
  ASSERT_TRUE(watch.Start(&error)) << error;
  ASSERT_TRUE(WaitFor([&] { return handed.Count() == 2; }, kWaitMs));
  site.Store(2, 7, 2, "followed");
  ASSERT_TRUE(WaitFor([&] { return handed.Count() >= 3; }, kWaitMs));
  watch.Stop();
  EXPECT_EQ(handed.Lines(), (std::vector<std::string>{
                                "Local 01 08:00:00 #2 replayed a (0)",
                                "Local 02 07:00:00 #0 replayed b (0)",
                                "Local 02 07:00:00 #1 followed (0)",
                            }));
}

TEST(EventWatchThreadsTest, FollowsTheFirstSessionOfAnEmptySiteAndRefusesAnUnknownSite) {
  GrowingSite site;
  MemoryStation station(site);
  Handed handed;
  {
    WatchOptions options;
    options.sites = {"Elsewhere"};
    EventWatch refused(station, options, handed.Sink());
    std::string error;
    EXPECT_FALSE(refused.Start(&error));
    EXPECT_EQ(error, "no site Elsewhere");
  }
  WatchOptions options;
  options.sites = {"Local"};
  EventWatch watch(station, options, handed.Sink());
  std::string error;
  ASSERT_TRUE(watch.Start(&error)) << error;
  site.NewSession(3, 12, 0);
  site.Store(3, 12, 1, "the very first");
  ASSERT_TRUE(WaitFor([&] { return handed.Count() == 1; }, kWaitMs));
  watch.Stop();
  EXPECT_EQ(handed.Lines(), (std::vector<std::string>{"Local 03 12:00:00 #0 the very first (0)"}));
}

// A host of its own over the same folder: the watch shares no object with it and learns of its
// stores from the archive's folders alone.
class DiskHost : public CZvReport {
 public:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }

  bool Store(const std::string& text, int pictures) {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    SYSTEMTIME now = zv::platform::ToLocalSystemTime(wall);
    LARGE_INTEGER position{};
    if (!StoreEvent(&now, 1, 1, 0, 1, 0.5f, 0.5f, &position, "%s", text.c_str())) return false;
    for (int p = 0; p < pictures; ++p) {
      zv::test::TestPicture picture(32, 24, 0x2040C0, 0xC04020);
      CZvImageJPEG jpeg;
      if (!picture.EncodeInto(&jpeg) || !StoreImage(jpeg, &position)) return false;
    }
    return true;
  }
};

// Waits until the wall clock's second has moved on, so that a new session gets a stamp of its
// own.
void NextSecond() {
  const time_t now = time(nullptr);
  WaitFor([now] { return time(nullptr) != now; }, 3000);
}

TEST(EventWatchThreadsTest, FollowsAnArchiveThatAnotherWriterStores) {
  TempDir dir;
  const std::string archive = dir / "archive";
  DiskHost host;
  ASSERT_TRUE(host.Create(archive.c_str(), 30));
  host.OnSensor("Gate camera", 0.5f, 1.0f);
  host.OnFilter(1, "Motion");
  ASSERT_TRUE(host.Store("before the watch", 1));

  ReadStation station(std::chrono::seconds(5));
  ASSERT_EQ(station.Open(archive), ReadStation::OpenFault::kNone);
  Handed handed;
  WatchOptions options;
  options.archive = archive;
  EventWatch watch(station, options, handed.Sink());
  std::string error;
  ASSERT_TRUE(watch.Start(&error)) << error;

  ASSERT_TRUE(host.Store("one", 2));
  ASSERT_TRUE(WaitFor([&] { return handed.Count() == 1; }, kWaitMs));
  ASSERT_TRUE(host.Store("two", 0));
  NextSecond();
  ASSERT_TRUE(host.Reset());
  ASSERT_TRUE(host.Store("three", 3));
  ASSERT_TRUE(WaitFor([&] { return handed.Count() >= 3; }, kWaitMs));
  watch.Stop();
  host.Destroy();
  const std::vector<std::string> lines = handed.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("#1 one (2)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("#2 two (0)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("#0 three (3)"), std::string::npos) << lines[2];
  EXPECT_NE(lines[1].substr(0, 18), lines[2].substr(0, 18));  // a session of its own
}

}  // namespace
