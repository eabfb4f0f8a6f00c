#include "remote/ConnectWait.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

using zv::test::ReadingStation;
using zv::test::ServingStation;
using zv::test::SourceArchive;
using zv::test::WaitFor;

// A loopback port that refuses connections (bound, not listening) until Release.
class ClosedPort {
 public:
  ClosedPort() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~ClosedPort() { Release(); }
  void Release() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  unsigned Port() const { return m_port; }

 private:
  int m_fd = -1;
  unsigned m_port = 0;
};

// A relay asked for a site it has not reached yet, over loopback: station A reads C's dates
// through B while C is not listening yet. B answers "more" (nothing yet), never "done" with an
// empty list, and A lists C's dates once C is up.
TEST(RemoteProviderConnectWaitThreads, ARelayAnswersMoreForASiteItHasNotReachedYet) {
  TempDir dir;
  ClosedPort later;
  ASSERT_NE(0u, later.Port());
  ReadingStation toC("C", dir / "b/C", later.Port());  // B's site C, not reachable yet
  ServingStation b;
  b.Serve(&toC.site);
  ASSERT_TRUE(b.Listen());
  ReadingStation a("B", dir / "a/B", b.Port());
  ASSERT_TRUE(a.WaitConnected());

  const int h = a.reader.Open(READ_SITE_DATE, "B\\C\\Local");
  ASSERT_GE(h, 0);
  ReportDate dates[10];
  // Until B has answered A at least once (A's request came back "more" with nothing), every
  // read is "more": B does not answer "done" for C while it waits for C.
  ASSERT_TRUE(WaitFor([&] {
    int64_t position = 0;
    int n = -1;
    EXPECT_EQ(RESULT_MORE, a.reader.ReadSiteDate(h, &position, dates, 10, &n));
    HandleRemoteInfo info;
    return a.site.GetRemoteInfo(0, &info) && info.pacer.DelayMs() > 0;
  }));
  EXPECT_EQ(0, toC.site.HasConnected());

  // C comes up within B's connect wait: A lists its dates.
  SourceArchive c(dir / "c");
  c.Add(ReportStamp{{11, 3, 14}, 9, 5, 7}, 3, 1);
  c.Add(ReportStamp{{11, 3, 15}, 8, 0, 0}, 3, 2);
  c.Write();
  ServingStation cServer;
  cServer.Serve(&c.provider);
  later.Release();
  ASSERT_TRUE(cServer.Listen(later.Port()));
  std::string got;
  ASSERT_TRUE(WaitFor([&] {
    int64_t position = 0;
    int n = 0;
    const int result = a.reader.ReadSiteDate(h, &position, dates, 10, &n);
    got.assign(reinterpret_cast<const char*>(dates), static_cast<size_t>(n) * 3);
    return result == RESULT_DONE;
  }));
  EXPECT_EQ(c.Dates(), got);
  EXPECT_EQ(1, toC.site.HasConnected());
  a.reader.ReadClose(h);
}

}  // namespace
