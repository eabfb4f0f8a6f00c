#include "remote/RemoteCachePruner.h"

#include <gtest/gtest.h>

#include "archive/ZvReportProvider.h"
#include "clientprovider/ZvReportStorageClient.h"
#include "support/LocalTime.h"
#include "support/QueuedRemote.h"

using namespace zv::test::queued;
using zv::test::At;

namespace {

class Host : public CZvReportStorageClient {
 public:
  int OnSessionStart() override { return 1; }
  int OnQueryPrune() override { return answer; }
  int answer = 1;
};

std::string Dates(std::initializer_list<ReportDate> dates) {
  std::string all;
  for (const ReportDate& d : dates) all.append(reinterpret_cast<const char*>(&d), 3);
  return all;
}

// An archive on a fixed clock (14 March 2011, retention 7 days: dates before 7 March are
// outdated) whose history runs also prune one remote site's cache: dates of the site and of a
// site read through it, each listed in date.dat with its folder and a session inside.
struct PrunedCache {
  PrunedCache() {
    archive.SetClockForTest([] { return At(2011, 3, 14, 9, 0, 0); });
    archive.SetHistoryThreadForTest(false);
    EXPECT_EQ(1, host.Link(&archive));
    archive.SetPruneHook(&pruner);
    EXPECT_EQ(1, archive.Create("Local", (dir / "archive").c_str(), 7));
    remote.Create("North", cache.c_str());
    pruner.Add(&remote);
    for (const std::string site : {"/Local", "/Local/Far"}) {
      for (const char* date : {"DATE_11_03_01", "DATE_11_03_06", "DATE_11_03_07", "DATE_11_03_14"})
        fs::create_directories(cache + site + "/" + date + "/TIME_09_00_00/image00000000");
      WriteFile(cache + site + "/date.dat",
                Dates({{11, 3, 1}, {11, 3, 6}, {11, 3, 7}, {11, 3, 14}, {10, 1, 1}}));
    }
    fs::create_directories(cache + "/Local/DATE_bad");
  }
  ~PrunedCache() { archive.ReadCloseAll(); }

  TempDir dir;
  const std::string cache = dir / "archive/North";
  Host host;
  CZvRemoteCachePruner pruner;
  CZvReportProvider archive;
  QueuedProvider remote;
};

TEST(RemoteCachePruner, CacheDatesGoWithTheArchiveRetention) {
  PrunedCache p;
  const std::string kept = Dates({{11, 3, 7}, {11, 3, 14}});
  // The host declines the start-up run: nothing goes.
  p.host.answer = 0;
  EXPECT_EQ(1, p.archive.AnythingToPrune(At(2011, 3, 14)));  // only the cache has old dates
  EXPECT_EQ(0, p.archive.StartupPrune());
  EXPECT_TRUE(fs::exists(p.cache + "/Local/DATE_11_03_01"));
  EXPECT_EQ(15u, ReadFile(p.cache + "/Local/date.dat").size());

  p.host.answer = 1;
  EXPECT_EQ(1, p.archive.StartupPrune());
  for (const std::string site : {"/Local", "/Local/Far"}) {
    SCOPED_TRACE(site);
    EXPECT_FALSE(fs::exists(p.cache + site + "/DATE_11_03_01"));
    EXPECT_FALSE(fs::exists(p.cache + site + "/DATE_11_03_06"));
    EXPECT_TRUE(fs::exists(p.cache + site + "/DATE_11_03_07/TIME_09_00_00"));
    EXPECT_TRUE(fs::exists(p.cache + site + "/DATE_11_03_14/TIME_09_00_00"));
    // The list no longer offers what went (nor a listed date without a folder).
    EXPECT_EQ(kept, ReadFile(p.cache + site + "/date.dat"));
    EXPECT_FALSE(fs::exists(p.cache + site + "/date.dat.part"));
  }
  EXPECT_TRUE(fs::exists(p.cache + "/Local/DATE_bad"));
  EXPECT_EQ(0, p.archive.AnythingToPrune(At(2011, 3, 14)));

  // A reader offline is offered only the kept dates (from the cache alone).
  int h = -1;
  ASSERT_EQ(RESULT_DONE, p.remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  ReportDate dates[8];
  int64_t position = 0;
  int n = 0;
  EXPECT_EQ(RESULT_FAILED, p.remote.DoReadSiteDate(h, &position, dates, 8, &n));
  EXPECT_EQ(kept, std::string(reinterpret_cast<const char*>(dates), static_cast<size_t>(n) * 3));

  // The midnight run a week later, without asking.
  p.host.answer = 0;
  EXPECT_GE(p.archive.Prune(At(2011, 3, 15, 0, 0, 1)), 2);
  EXPECT_FALSE(fs::exists(p.cache + "/Local/DATE_11_03_07"));
  EXPECT_EQ(Dates({{11, 3, 14}}), ReadFile(p.cache + "/Local/Far/date.dat"));
}

// Without a registered site nothing is touched; a list that cannot be rewritten keeps its
// folders (a reader is never offered a date whose folder is gone); a root registered by path
// is pruned like one with its provider.
TEST(RemoteCachePruner, FoldersStayWhileTheirListCannotBeRewritten) {
  PrunedCache p;
  p.pruner.RemoveAll();
  EXPECT_EQ(0, p.pruner.Prune(At(2011, 3, 14), 7));
  EXPECT_TRUE(fs::exists(p.cache + "/Local/DATE_11_03_01"));
  // A folder where the temporary list must go.
  fs::create_directories(p.cache + "/Local/date.dat.part/x");
  EXPECT_GT(CZvRemoteCachePruner::PruneRoot(p.cache.c_str(), At(2011, 3, 14), 7, false, nullptr),
            0);
  EXPECT_TRUE(fs::exists(p.cache + "/Local/DATE_11_03_01"));
  EXPECT_EQ(15u, ReadFile(p.cache + "/Local/date.dat").size());
  EXPECT_FALSE(fs::exists(p.cache + "/Local/Far/DATE_11_03_01"));

  // A root registered before its provider exists is pruned by path.
  fs::remove_all(p.cache + "/Local/date.dat.part");
  p.pruner.AddRoot(p.cache.c_str());
  EXPECT_EQ(1, p.pruner.AnythingToPrune(At(2011, 3, 14), 7));
  EXPECT_GT(p.pruner.Prune(At(2011, 3, 14), 7), 0);
  EXPECT_FALSE(fs::exists(p.cache + "/Local/DATE_11_03_01"));
  EXPECT_EQ(Dates({{11, 3, 7}, {11, 3, 14}}), ReadFile(p.cache + "/Local/date.dat"));
  p.pruner.Add(&p.remote);  // the same root, now under the provider's lock
  EXPECT_EQ(0, p.pruner.AnythingToPrune(At(2011, 3, 14), 7));
}

}  // namespace

// Retention by space deletes cache sessions through the pruner: the session's record leaves
// time.dat and the date's record date.dat before their folders go, so that no reader is offered
// what is gone; a folder outside every registered cache is left to the archive.
TEST(RemoteCachePruner, SpaceDeletesCachedSessionsWithTheirListRecords) {
  PrunedCache p;
  const std::string date = p.cache + "/Local/DATE_11_03_06";
  fs::create_directories(date + "/TIME_10_00_00");
  const ReportStamp first{{11, 3, 6}, 9, 0, 0};
  const ReportStamp second{{11, 3, 6}, 10, 0, 0};
  std::string times(reinterpret_cast<const char*>(&first), 6);
  times.append(reinterpret_cast<const char*>(&second), 6);
  WriteFile(date + "/time.dat", times);

  EXPECT_EQ(1, p.pruner.DeleteCachedSession(date.c_str(), first));
  EXPECT_FALSE(fs::exists(date + "/TIME_09_00_00"));
  EXPECT_TRUE(fs::exists(date + "/TIME_10_00_00"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&second), 6), ReadFile(date + "/time.dat"));

  EXPECT_EQ(1, p.pruner.DeleteCachedDate(date.c_str(), ReportDate{11, 3, 6}));
  EXPECT_FALSE(fs::exists(date));
  EXPECT_EQ(Dates({{11, 3, 1}, {11, 3, 7}, {11, 3, 14}, {10, 1, 1}}),
            ReadFile(p.cache + "/Local/date.dat"));

  const std::string elsewhere = p.dir / "archive/South/DATE_11_03_06";
  EXPECT_EQ(0, p.pruner.DeleteCachedSession(elsewhere.c_str(), first));

  // Through the archive's run: the oldest cached sessions go first, and with them their dates.
  p.archive.SetMaxStoreSize(1);
  EXPECT_EQ(7, p.archive.PruneSpace());
  EXPECT_EQ(Dates({{10, 1, 1}}), ReadFile(p.cache + "/Local/date.dat"));
  EXPECT_EQ(Dates({{10, 1, 1}}), ReadFile(p.cache + "/Local/Far/date.dat"));
}

namespace {

TEST(RemoteCachePruner, SpaceLeavesASessionAReaderHoldsOpenUntilItIsClosed) {
  PrunedCache p;
  const std::string date = p.cache + "/Local/DATE_11_03_06";
  const ReportStamp session{{11, 3, 6}, 9, 0, 0};
  WriteFile(date + "/time.dat", std::string(reinterpret_cast<const char*>(&session), 6));
  struct Case {
    int type;
    const char* path;
    int expected;  // DeleteCachedSession's result while the handle is open
  };
  const Case cases[] = {
      {READ_SITE_DATE_TIME_EVENT, "Local", -1},
      {READ_SITE_DATE_TIME_IMAGE, "Local", -1},
      {READ_SITE_DATE_TIME_EVENT, "Local\\Far", 1},  // the same session of another site
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.path);
    fs::create_directories(date + "/TIME_09_00_00");
    int h = -1;
    ASSERT_EQ(RESULT_DONE, p.remote.ReadCreate(c.type, c.path, &session, &h, 0));
    EXPECT_EQ(c.expected, p.pruner.DeleteCachedSession(date.c_str(), session));
    EXPECT_EQ(c.expected < 0, fs::exists(date + "/TIME_09_00_00"));
    EXPECT_EQ(RESULT_DONE, p.remote.ReadClose(h));
    EXPECT_EQ(1, p.pruner.DeleteCachedSession(date.c_str(), session));
    EXPECT_FALSE(fs::exists(date + "/TIME_09_00_00"));
  }
}

}  // namespace
