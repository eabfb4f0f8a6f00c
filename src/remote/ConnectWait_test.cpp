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
// passed, then "failed" with what its cache holds (never "done": the site may hold more); a
// picture it lacks is "more", then "failed".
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
  EXPECT_EQ(RESULT_FAILED, site.ReadDates(h, &n));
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

// A site that was reached and dropped (a serving station closes an idle connection, and the
// site is back a second later) is waited for again from the drop, then its cache answers
// alone, failing at its end; a second drop while away changes nothing.
TEST(RemoteProvider, ASiteThatDropsIsWaitedForAgainThenServedFromTheCache) {
  WaitingSite site(5000);
  site.remote.DispatchConnect(1);
  site.now = 20000;
  site.remote.DispatchConnect(0);
  EXPECT_EQ(1, site.remote.HasConnected());
  EXPECT_EQ(0, site.remote.IsConnected());
  int h = -1;
  ASSERT_EQ(RESULT_DONE, site.remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  int n = -1;
  for (int64_t at : {20000, 24999}) {
    site.now = at;
    EXPECT_EQ(RESULT_MORE, site.ReadDates(h, &n)) << at;
    EXPECT_EQ(2, n);
  }
  site.now = 25000;
  site.remote.DispatchConnect(0);
  EXPECT_EQ(RESULT_FAILED, site.ReadDates(h, &n));
  EXPECT_EQ(2, n);
}

std::string CreateBody(int type, const char* path, const ReportStamp& stamp) {
  std::string body(CreateRequest::kSize, '\0');
  CreateRequest request;
  request.handleType = type;
  strncpy(request.path, path, sizeof request.path - 1);
  request.stamp = stamp;
  request.Encode(reinterpret_cast<uint8_t*>(body.data()));
  return body;
}

std::string ListBody(uint32_t type, int handle, int count) {
  std::string body(ListRequest::kSize, '\0');
  ListRequest{type, handle, count, 0}.Encode(reinterpret_cast<uint8_t*>(body.data()));
  return body;
}

// A relay asked by a peer for a site it has never reached, read as its remote client reads
// it: every list (and the session records) answers "more" with what the relay's cache holds
// during the connect wait, and "failed" with it afterwards; never "done", which the peer would
// take for the site's whole answer.
TEST(RemoteProvider, ARelayNeverAnswersDoneForASiteItHasNotReached) {
  const std::string dates("\x0b\x03\x0e\x0b\x03\x0f", 6);
  const std::string stamp(reinterpret_cast<const char*>(&kStamp), sizeof kStamp);
  const std::string session = "Local/DATE_11_03_14/TIME_09_05_07/";
  struct Case {
    const char* name;
    int type;
    const char* path;
    std::string file;  // cached below the relay's cache of the site ("": nothing cached)
    std::string cached;
    uint32_t records;
  };
  const Case cases[] = {
      {"sites", READ_SITE, "North", "site.dat", SiteSlot("Local"), 1},
      {"sites, none cached", READ_SITE, "North\\Local", "", "", 0},
      {"dates", READ_SITE_DATE, "North\\Local", "Local/date.dat", dates, 2},
      {"dates, none cached", READ_SITE_DATE, "North\\Local", "", "", 0},
      {"sessions", READ_SITE_DATE_TIME, "North\\Local", "Local/DATE_11_03_14/time.dat", stamp, 1},
      {"events", READ_SITE_DATE_TIME_EVENT, "North\\Local", session + "event.dat",
       Bytes(169 * 3, 4), 3},
      {"events, none cached", READ_SITE_DATE_TIME_EVENT, "North\\Local", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.file.empty()) {
      fs::create_directories(fs::path(dir / ("cache/" + c.file)).parent_path());
      WriteFile(dir / ("cache/" + c.file), c.cached);
    }
    int64_t now = 1000;
    QueuedProvider site;  // the relay's site North, never connected
    site.SetClockForTest([&now] { return now; });
    site.SetConnectWait(5000);
    site.Create("North", (dir / "cache").c_str());
    CapturingClient relay;  // what the relay serves its peers with
    relay.Link(&site);
    auto serve = [&](const std::string& body) {
      relay.responses.clear();
      relay.DispatchPacket(nullptr, body.data(), static_cast<int>(body.size() + kFrameHeaderSize));
      return relay.responses.empty() ? std::string() : relay.responses.front();
    };
    CreateResponse created;
    const std::string answer = serve(CreateBody(c.type, c.path, kStamp));
    ASSERT_TRUE(CreateResponse::Decode(reinterpret_cast<const uint8_t*>(answer.data()),
                                       answer.size(), &created));
    ASSERT_EQ(RESULT_DONE, created.result);
    const uint32_t message = static_cast<uint32_t>(c.type) + 2;
    for (int64_t at : {0, 4999, 5000, 60000}) {
      now = 1000 + at;
      const std::string listed = serve(ListBody(message, created.handle, 10));
      ListResponse response;
      ASSERT_TRUE(ListResponse::Decode(reinterpret_cast<const uint8_t*>(listed.data()),
                                       listed.size(), &response))
          << at;
      EXPECT_EQ(at < 5000 ? RESULT_MORE : RESULT_FAILED, response.result) << at;
      EXPECT_EQ(c.records, response.count) << at;
    }
    EXPECT_TRUE(site.requests.empty());
    relay.ReadCloseAll();
  }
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
