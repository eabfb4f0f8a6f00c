// The storage root with remote sites from "report.dat": a site that cannot be reached by name
// does not keep the sites after it from being read, and sites that connect at once each hear
// of their connection. The report port with many silent peers on one address: a reader from
// another address is served meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZvLogLimiter.h"
#include "library/ZvReportStorage.h"
#include "remote/ZvReportSiteList.h"
#include "support/FakeLoaderProvider.h"
#include "support/LogCapture.h"
#include "support/RemoteStations.h"
#include "support/ScopedCwd.h"
#include "support/TempDir.h"
#include "zvreport/ZvReport.h"

using zv::test::LogCapture;
using zv::test::RawReportPeer;
using zv::test::Reader;
using zv::test::ReadingStation;
using zv::test::ScopedCwd;
using zv::test::ServingStation;
using zv::test::TempDir;
using zv::test::WaitFor;

namespace {

class Host : public CZvReportInterface {
 public:
  int OnSessionStart() override { return 1; }
  int OnQueryPrune() override { return 0; }
};

// A station made of "report.dat" in the current folder, its archive at root, with a reader
// linked to every site.
struct Station {
  ~Station() {
    reader.ReadCloseAll();
    storage.Destroy();
  }
  bool Create(const std::string& root) {
    storage.SetSaveSiteListOnDestroy(false);
    return storage.Create(root.c_str(), 7, &host) == 1 && storage.LinkReader(&reader) == 1;
  }
  Host host;
  CZvReportStorage storage;
  Reader reader;
};

}  // namespace

TEST(ServingThreads, ASiteWhoseHostCannotBeResolvedDoesNotStopTheSitesAfterIt) {
  LogCapture capture;
  TempDir dir;
  ScopedCwd cwd(dir.Path());
  zv::test::FakeLoaderProvider remoteArchive("Local");
  remoteArchive.dates = {{26, 12, 14}, {26, 12, 15}};
  ServingStation remote;
  remote.Serve(&remoteArchive);
  ASSERT_TRUE(remote.Listen());

  CZvReportSiteList sites;
  sites.Add(CZvReportSiteList::MakeSite("Nowhere", "nonexistent.invalid", 3000));
  sites.Add(CZvReportSiteList::MakeSite("North", "127.0.0.1", static_cast<int>(remote.Port())));
  ASSERT_EQ(1, sites.Write("report.dat"));

  Station station;
  ASSERT_TRUE(station.Create(dir.Path() + "/archive"));
  EXPECT_EQ(2, station.storage.GetRemoteSiteCount());
  CZvReportRemoteProviderEx* north = station.storage.FindRemoteSite("North");
  ASSERT_NE(nullptr, north);
  ASSERT_TRUE(WaitFor([&] { return north->IsConnected() == 1; }));
  std::string dates;
  EXPECT_TRUE(station.reader.Dates("North\\Local", &dates));
  EXPECT_EQ(std::string("\x1a\x0c\x0e\x1a\x0c\x0f", 6), dates);
  EXPECT_TRUE(WaitFor([&] {
    return capture.Count("Host <nonexistent.invalid> can't be resolved, retrying") == 1;
  }));
}

TEST(ServingThreads, SilentConnectionsFromOneAddressLeaveRoomForAReader) {
  constexpr int kSilent = 70;
  LogCapture capture;
  TempDir dir;
  zv::test::FakeLoaderProvider archive("Local");
  ServingStation serving;
  serving.Serve(&archive);
  // Only the share of an address is at work here: the silent peers are not closed for
  // sending nothing while the test runs.
  serving.server.SetFirstFrameTimeout(10 * 60 * 1000);
  ASSERT_TRUE(serving.Listen());
  const int share = serving.server.GetMaxPerAddress();
  ASSERT_EQ(8, share);
  ASSERT_EQ(64, serving.server.GetMaxConnections());

  std::vector<std::unique_ptr<RawReportPeer>> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<RawReportPeer>(serving.Port(), "127.0.0.3"));
    ASSERT_TRUE(silent.back()->IsConnected()) << i;
  }
  // The first ones (in the order of the accept queue) are kept, the rest closed at accept;
  // one deadline for them all.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int closed = 0;
  for (int i = share; i < kSilent; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    closed += silent[i]->WaitForClose(std::max(0, static_cast<int>(left.count()))) ? 1 : 0;
  }
  ASSERT_EQ(kSilent - share, closed);
  EXPECT_EQ(share, serving.server.GetConnectionCount());

  ReadingStation reading("North", dir / "North", serving.Port());
  ASSERT_TRUE(reading.WaitConnected());
  std::vector<std::string> sites;
  ASSERT_TRUE(reading.reader.Sites("North", &sites));
  EXPECT_EQ((std::vector<std::string>{"North\\Local"}), sites);
  EXPECT_EQ(share + 1, serving.server.GetConnectionCount());
  const int refusals =
      capture.Count("Connection from 127.0.0.3 refused: 8 connections from that address are open");
  EXPECT_GE(refusals, 1);
  EXPECT_LE(refusals, 2 * CZvLogLimiter::kDefaultLines);
}

// Many sites of one station reach their serving station at once, while the station is still
// making the sites after them: each site hears of its own connection (the index their socket
// threads look it up in is whole before any of them starts) and reads its remote site.
TEST(ServingThreads, SitesThatConnectAtOnceEachHearOfTheirConnection) {
  constexpr int kSites = 24;
  TempDir dir;
  ScopedCwd cwd(dir.Path());
  zv::test::FakeLoaderProvider remoteArchive("Local");
  remoteArchive.dates = {{26, 12, 14}};
  ServingStation remote;
  remote.Serve(&remoteArchive);
  remote.server.SetMaxPerAddress(0);
  ASSERT_TRUE(remote.Listen());
  CZvReportSiteList sites;
  for (int i = 0; i < kSites; ++i)
    sites.Add(CZvReportSiteList::MakeSite(("S" + std::to_string(i)).c_str(), "127.0.0.1",
                                          static_cast<int>(remote.Port())));
  ASSERT_EQ(1, sites.Write("report.dat"));

  Station station;
  ASSERT_TRUE(station.Create(dir.Path() + "/archive"));
  ASSERT_EQ(kSites, station.storage.GetRemoteSiteCount());
  for (int i = 0; i < kSites; ++i) {
    const std::string name = "S" + std::to_string(i);
    SCOPED_TRACE(name);
    CZvReportRemoteProviderEx* site = station.storage.FindRemoteSite(name.c_str());
    ASSERT_NE(nullptr, site);
    ASSERT_TRUE(WaitFor([&] { return site->IsConnected() == 1; }));
    std::string dates;
    EXPECT_TRUE(station.reader.Dates(name + "\\Local", &dates));
    EXPECT_EQ(std::string("\x1a\x0c\x0e", 3), dates);
  }
}
