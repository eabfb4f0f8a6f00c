#include "remote/ConnectWait.h"

#include <gtest/gtest.h>

#include "support/QueuedRemote.h"

using namespace zv::test::queued;

namespace {

struct WaitingSite {
  explicit WaitingSite(int64_t waitMs) {
    fs::create_directories(dir / "cache/Local");
    WriteFile(dir / "cache/Local/date.dat", std::string("\x0b\x03\x0e\x0b\x03\x0f", 6));
    remote.SetClockForTest([this] { return now; });
    remote.SetConnectWait(waitMs);
    remote.Create("North", (dir / "cache").c_str());
  }
  int ReadDates(int h, int* n) {
    ReportDate dates[10];
    int64_t position = 0;
    return remote.DoReadSiteDate(h, &position, dates, 10, n);
  }
  TempDir dir;
  int64_t now = 1000;
  QueuedProvider remote;
};

// A site not reached yet answers "more" with what its cache holds until its connect wait has
// passed, then "done" from the cache alone; a picture it lacks is "more", then "failed".
TEST(RemoteProvider, ASiteNotYetReachedAnswersMoreForItsConnectWait) {
  WaitingSite site(5000);
  int h = -1;
  ASSERT_EQ(RESULT_DONE, site.remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  int p = -1;
  ASSERT_EQ(RESULT_DONE,
            site.remote.ReadCreate(READ_SITE_DATE_TIME_IMAGE, "Local", &kStamp, &p, 0));
  CZvImageJPEG image;
  int64_t number = 3;
  int n = -1;
  for (int64_t at : {0, 2500, 4999}) {
    site.now = 1000 + at;
    EXPECT_EQ(RESULT_MORE, site.ReadDates(h, &n)) << at;
    EXPECT_EQ(2, n);
    EXPECT_EQ(RESULT_MORE, site.remote.DoReadSiteDateTimeImage(p, &number, &image)) << at;
    EXPECT_EQ(0, site.remote.ConnectWaitPassed());
  }
  EXPECT_TRUE(site.remote.requests.empty());  // nothing goes out unconnected
  site.now = 6000;
  EXPECT_EQ(RESULT_DONE, site.ReadDates(h, &n));
  EXPECT_EQ(2, n);
  EXPECT_EQ(RESULT_FAILED, site.remote.DoReadSiteDateTimeImage(p, &number, &image));
  EXPECT_EQ(1, site.remote.ConnectWaitPassed());
  EXPECT_EQ(0, site.remote.HasConnected());
  EXPECT_EQ(0, site.remote.IsConnected());

  // Reached late: it is asked as usual.
  site.remote.DispatchConnect(1);
  EXPECT_EQ(1, site.remote.HasConnected());
  EXPECT_EQ(kMessageCreate, TypeOf(site.remote.Take()));
}

// A site that was reached and lost again is served from the cache at once, wait or not.
TEST(RemoteProvider, ASiteReachedOnceIsServedFromTheCacheWhenItDrops) {
  WaitingSite site(5000);
  site.remote.DispatchConnect(1);
  site.remote.DispatchConnect(0);
  EXPECT_EQ(1, site.remote.HasConnected());
  EXPECT_EQ(0, site.remote.IsConnected());
  int h = -1;
  ASSERT_EQ(RESULT_DONE, site.remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  int n = -1;
  EXPECT_EQ(RESULT_DONE, site.ReadDates(h, &n));
  EXPECT_EQ(2, n);
}

}  // namespace
