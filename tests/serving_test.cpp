// The storage root with remote sites from "report.dat": a site that cannot be reached by name
// does not keep the sites after it from being read.
#include <gtest/gtest.h>

#include <string>

#include "library/ZvReportStorage.h"
#include "remote/ZvReportSiteList.h"
#include "support/FakeLoaderProvider.h"
#include "support/LogCapture.h"
#include "support/RemoteStations.h"
#include "support/ScopedCwd.h"
#include "support/TempDir.h"
#include "zvreport/ZvReport.h"

using zv::test::LogCapture;
using zv::test::Reader;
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

  Host host;
  const std::string root = dir.Path() + "/archive";
  CZvReportStorage storage;
  storage.SetSaveSiteListOnDestroy(false);
  ASSERT_EQ(1, storage.Create(root.c_str(), 7, &host));
  EXPECT_EQ(2, storage.GetRemoteSiteCount());
  Reader reader;
  ASSERT_EQ(1, storage.LinkReader(&reader));
  CZvReportRemoteProviderEx* north = storage.FindRemoteSite("North");
  ASSERT_NE(nullptr, north);
  ASSERT_TRUE(WaitFor([&] { return north->IsConnected() == 1; }));
  std::string dates;
  EXPECT_TRUE(reader.Dates("North\\Local", &dates));
  EXPECT_EQ(std::string("\x1a\x0c\x0e\x1a\x0c\x0f", 6), dates);
  EXPECT_TRUE(WaitFor([&] {
    return capture.Count("Host <nonexistent.invalid> can't be resolved, retrying") == 1;
  }));
  reader.ReadCloseAll();
  storage.Destroy();
}
