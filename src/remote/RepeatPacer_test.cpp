#include "remote/RepeatPacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/QueuedRemote.h"

using namespace zv::test::queued;

namespace {

// A relay whose own site has not answered yet answers every date request "more" with nothing.
// Over one second of the provider's clock, polled every millisecond as a busy reader would and
// answered at once, the provider asks a handful of times, not once per answer; a date that
// arrives resets the pace.
TEST(RemoteProviderPacing, AnEmptyMoreIsAskedAgainAtAPaceNotAtOnce) {
  TempDir dir;
  QueuedProvider remote;
  int64_t now = 0;
  remote.SetClockForTest([&now] { return now; });
  remote.Create("North", (dir / "cache").c_str());
  remote.DispatchConnect(1);
  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  ASSERT_EQ(kMessageCreate, TypeOf(remote.Take()));
  remote.Answer(CreateAnswer(RESULT_DONE, 1));

  // Answers every request at once (at most 100 per millisecond, so that a provider that asks
  // again at once still ends); the number of date requests.
  auto relay = [&](const std::string& records) {
    int asked = 0;
    for (int i = 0; i < 100 && !remote.requests.empty(); ++i) {
      EXPECT_EQ(kMessageReadSiteDate, TypeOf(remote.Take()));
      ++asked;
      remote.Answer(ListAnswer(kMessageReadSiteDate, RESULT_MORE, 0, records));
    }
    return asked;
  };
  ReportDate dates[10];
  int asked = 0;
  for (now = 0; now < 1000; ++now) {
    int64_t position = 0;
    int n = -1;
    // Reads never wait: the cache answers "more" with what it has.
    ASSERT_EQ(RESULT_MORE, remote.DoReadSiteDate(h, &position, dates, 10, &n));
    EXPECT_EQ(0, n);
    asked += relay("");
  }
  // Asked at 0, 50, 150, 350 and 750 ms: a handful per second.
  EXPECT_EQ(5, asked);
  HandleRemoteInfo info;
  ASSERT_TRUE(remote.GetRemoteInfo(h, &info));
  EXPECT_EQ(800, info.pacer.DelayMs());  // due at 1550 ms

  // The pace grows to 2 s and no further.
  for (; now < 20000; now += 10) {
    int64_t position = 0;
    int n = -1;
    remote.DoReadSiteDate(h, &position, dates, 10, &n);
    relay("");
  }
  ASSERT_TRUE(remote.GetRemoteInfo(h, &info));
  EXPECT_EQ(CZvRepeatPacer::kMostDelayMs, info.pacer.DelayMs());

  // A response that brings records resets the pace: the next request follows at once.
  now += CZvRepeatPacer::kMostDelayMs;
  int64_t position = 0;
  int n = -1;
  remote.DoReadSiteDate(h, &position, dates, 10, &n);
  ASSERT_EQ(1u, remote.requests.size());
  remote.Take();
  remote.Answer(ListAnswer(kMessageReadSiteDate, RESULT_MORE, 0, std::string("\x0b\x03\x0e", 3)));
  EXPECT_EQ(1u, remote.requests.size());
  ASSERT_TRUE(remote.GetRemoteInfo(h, &info));
  EXPECT_EQ(0, info.pacer.DelayMs());
}

TEST(RepeatPacer, DelaysDoubleFrom50MsAndAnswerWithRecordsResets) {
  CZvRepeatPacer pacer;
  EXPECT_TRUE(pacer.IsDue(0));
  pacer.OnAnswer(false, 0);
  EXPECT_FALSE(pacer.IsDue(49));
  EXPECT_TRUE(pacer.IsDue(50));
  pacer.OnAnswer(false, 50);
  EXPECT_FALSE(pacer.IsDue(149));
  EXPECT_TRUE(pacer.IsDue(150));
  pacer.OnAnswer(true, 150);
  EXPECT_TRUE(pacer.IsDue(150));
  EXPECT_EQ(0, pacer.DelayMs());
}

// A relay site whose own site has not answered: every date read is "more" with nothing.
class SlowRelay : public zv::test::FakeLoaderProvider {
 public:
  SlowRelay() : FakeLoaderProvider("Local") {}
  int DoReadSiteDate(int, int64_t*, ReportDate*, int, int* count) override {
    ++asked;
    *count = 0;
    return RESULT_MORE;
  }
  std::atomic<int> asked{0};
};

// Over loopback, with the provider's own clock: while a reader polls a date list for a fixed
// second, the relay is asked a handful of times, not thousands.
TEST(RemoteProviderPacingThreads, ARelayAnsweringEmptyMoreIsAskedAtAPace) {
  TempDir dir;
  SlowRelay relay;
  zv::test::ServingStation serving;
  serving.Serve(&relay);
  ASSERT_TRUE(serving.Listen());
  zv::test::ReadingStation reading("North", dir / "cache", serving.Port());
  ASSERT_TRUE(reading.WaitConnected());
  const int h = reading.reader.Open(READ_SITE_DATE, "North\\Local");
  ASSERT_GE(h, 0);
  ReportDate dates[10];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    int64_t position = 0;
    int n = -1;
    ASSERT_EQ(RESULT_MORE, reading.reader.ReadSiteDate(h, &position, dates, 10, &n));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reading.reader.ReadClose(h);
  EXPECT_GE(relay.asked.load(), 1);
  EXPECT_LE(relay.asked.load(), 10);
}

}  // namespace
