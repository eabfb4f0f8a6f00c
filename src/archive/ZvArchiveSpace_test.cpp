#include "archive/ZvArchiveSpace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ZvReportProvider.h"
#include "archive/ZvStoreFailureLog.h"
#include "clientprovider/ZvReportStorageClient.h"
#include "foundation/ZvMetrics.h"
#include "platform/DiskSpace.h"
#include "support/FileFault.h"
#include "support/LocalTime.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

using zv::test::At;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// A session folder with one file of `bytes` bytes (and the "keep" marker when kept).
void MakeSession(const std::string& folder, size_t bytes, bool kept = false) {
  fs::create_directories(folder);
  ASSERT_TRUE(WriteFile(folder + "/event.dat", std::string(bytes, 'e')));
  if (kept) {
    ASSERT_TRUE(WriteFile(folder + "/keep", ""));
  }
}

long long Du(const std::string& path) { return zv::platform::DiskUsage(path.c_str()); }

// Local and cached sessions of three days around a current session:
//   A  DATE_11_03_10/TIME_09_00_00           local
//   B  DATE_11_03_10/TIME_10_00_00           local, kept
//   R1 North/Local/DATE_11_03_10/TIME_09_30_00 cache
//   C  DATE_11_03_11/TIME_08_00_00           local
//   R2 North/Local/DATE_11_03_12/TIME_07_00_00 cache
//   CUR DATE_11_03_14/TIME_09_05_07          local, the session being recorded
struct Tree {
  TempDir dir;
  std::string root = dir / "archive";
  std::string a = root + "/DATE_11_03_10/TIME_09_00_00";
  std::string b = root + "/DATE_11_03_10/TIME_10_00_00";
  std::string r1 = root + "/North/Local/DATE_11_03_10/TIME_09_30_00";
  std::string c = root + "/DATE_11_03_11/TIME_08_00_00";
  std::string r2 = root + "/North/Local/DATE_11_03_12/TIME_07_00_00";
  std::string cur = root + "/DATE_11_03_14/TIME_09_05_07";
  ReportStamp current{{11, 3, 14}, 9, 5, 7};

  Tree() {
    MakeSession(a, 40000);
    MakeSession(b, 40000, true);
    MakeSession(r1, 40000);
    MakeSession(c, 40000);
    MakeSession(r2, 40000);
    MakeSession(cur, 40000);
  }
  std::vector<std::string> Sessions() const { return {a, b, r1, c, r2, cur}; }
};

std::vector<std::string> Paths(const std::vector<CZvArchiveSpace::Deletion>& deleted) {
  std::vector<std::string> paths;
  for (const auto& d : deleted) paths.push_back(d.path);
  return paths;
}

}  // namespace

// Oldest first across the local archive and the caches (date, then session time), never the
// current or a kept session, stopping as soon as the bounds hold; no bound changes nothing.
TEST(ArchiveSpace, DeletesOldestSessionsFirstUntilTheBoundsHold) {
  struct Case {
    const char* name;
    // Bounds from the tree's total and the size of one session.
    long long (*maxBytes)(long long total, long long one);
    long long (*minFree)(long long free, long long one);
    std::vector<int> deleted;  // indexes into Tree::Sessions()
  } cases[] = {
      {"no bound", [](long long, long long) { return 0LL; }, [](long long, long long) { return 0LL; },
       {}},
      {"cap fits already", [](long long t, long long) { return t; },
       [](long long, long long) { return 0LL; }, {}},
      {"cap needs two", [](long long t, long long one) { return t - one - one / 2; },
       [](long long, long long) { return 0LL; }, {0, 2}},
      {"cap cannot be met", [](long long, long long) { return 1LL; },
       [](long long, long long) { return 0LL; }, {0, 2, 3, 4}},
      {"free space needs two", [](long long, long long) { return 0LL; },
       [](long long f, long long one) { return f + one + one / 2; }, {0, 2}},
      {"both bounds, the stricter wins", [](long long t, long long one) { return t - one / 2; },
       [](long long f, long long one) { return f + 2 * one + one / 2; }, {0, 2, 3}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Tree tree;
    const long long one = Du(tree.a);
    const long long freeBase = 1000000;
    CZvArchiveSpace space;
    space.SetRoot(tree.root.c_str());
    const long long total = space.MeasuredBytes(&tree.current);
    long long dates = 0;
    for (const char* date : {"DATE_11_03_10", "DATE_11_03_11", "DATE_11_03_14",
                             "North/Local/DATE_11_03_10", "North/Local/DATE_11_03_12"})
      dates += Du(tree.root + "/" + date);
    EXPECT_EQ(dates, total);
    // The file system gains what is deleted.
    const long long rootBytes = Du(tree.root);
    space.SetFreeSpaceProbeForTest(
        [&](const char*) { return freeBase + rootBytes - Du(tree.root); });
    space.SetMaxStoreBytes(test.maxBytes(total, one));
    space.SetMinFreeBytes(test.minFree(freeBase, one));
    auto deleted = space.Enforce(&tree.current, false, nullptr, nullptr);
    std::vector<std::string> expected;
    for (int i : test.deleted) expected.push_back(tree.Sessions()[i]);
    EXPECT_EQ(expected, Paths(deleted));
    for (size_t i = 0; i < tree.Sessions().size(); ++i) {
      bool gone = std::find(test.deleted.begin(), test.deleted.end(), static_cast<int>(i)) !=
                  test.deleted.end();
      EXPECT_EQ(!gone, fs::exists(tree.Sessions()[i])) << tree.Sessions()[i];
    }
    for (const auto& d : deleted) EXPECT_GE(d.bytes, one);
  }
}

// A date folder goes with its last session; one that keeps a session stays.
TEST(ArchiveSpace, DateFolderGoesWithItsLastSession) {
  Tree tree;
  CZvArchiveSpace space;
  space.SetRoot(tree.root.c_str());
  space.SetMaxStoreBytes(1);
  zv::test::LogCapture log;
  space.Enforce(&tree.current, false, nullptr, nullptr);
  EXPECT_TRUE(fs::exists(tree.root + "/DATE_11_03_10"));  // B is kept
  EXPECT_FALSE(fs::exists(tree.root + "/DATE_11_03_11"));
  EXPECT_FALSE(fs::exists(tree.root + "/North/Local/DATE_11_03_10"));
  EXPECT_FALSE(fs::exists(tree.root + "/North/Local/DATE_11_03_12"));
  EXPECT_TRUE(fs::exists(tree.cur));
  EXPECT_EQ(4, log.Count("for space"));
  EXPECT_TRUE(log.Contains("CZvArchiveSpace::Enforce", "still over its bounds"));
}

// A dry run deletes nothing and lists exactly what the real run then deletes.
TEST(ArchiveSpace, DryRunListsWhatTheRunDeletes) {
  Tree tree;
  CZvArchiveSpace space;
  space.SetRoot(tree.root.c_str());
  const long long total = space.MeasuredBytes(&tree.current);
  space.SetMaxStoreBytes(total - 2 * Du(tree.a) - Du(tree.a) / 2);
  // The process counts the real run and what it freed, not the dry one.
  CZvMetrics& metrics = CZvMetrics::Process();
  const uint64_t runs = CZvMetrics::Read(metrics.pruneRuns[CZvMetrics::kPruneSpace]);
  const uint64_t freed = CZvMetrics::Read(metrics.pruneFreedBytes[CZvMetrics::kPruneSpace]);
  auto listed = space.Enforce(&tree.current, true, nullptr, nullptr);
  for (const std::string& session : tree.Sessions()) EXPECT_TRUE(fs::exists(session));
  EXPECT_EQ(runs, CZvMetrics::Read(metrics.pruneRuns[CZvMetrics::kPruneSpace]));
  auto deleted = space.Enforce(&tree.current, false, nullptr, nullptr);
  EXPECT_EQ(Paths(listed), Paths(deleted));
  ASSERT_EQ(3u, deleted.size());
  long long deletedBytes = 0;
  for (size_t i = 0; i < deleted.size(); ++i) {
    EXPECT_EQ(listed[i].bytes, deleted[i].bytes);
    deletedBytes += deleted[i].bytes;
  }
  EXPECT_EQ(runs + 1, CZvMetrics::Read(metrics.pruneRuns[CZvMetrics::kPruneSpace]));
  EXPECT_EQ(freed + static_cast<uint64_t>(deletedBytes),
            CZvMetrics::Read(metrics.pruneFreedBytes[CZvMetrics::kPruneSpace]));
}

// The writer asks for a run after at most 8 MiB, or a sixteenth of the tighter bound: a small
// free-space floor is not undershot by megabytes before a run.
TEST(ArchiveSpace, ARunIsDueWithinASixteenthOfTheTighterBound) {
  constexpr long long kMiB = 1LL << 20;
  struct Case {
    long long maxBytes, minFree, every;
  } cases[] = {
      {0, 3 * kMiB, 3 * kMiB / 16},
      {1024 * kMiB, 0, 8 * kMiB},
      {32 * kMiB, 3 * kMiB, 3 * kMiB / 16},
      {2 * kMiB, 1024 * kMiB, 2 * kMiB / 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxBytes + c.minFree);
    CZvArchiveSpace space;
    space.SetMaxStoreBytes(c.maxBytes);
    space.SetMinFreeBytes(c.minFree);
    EXPECT_EQ(c.every, space.RunEveryBytes());
    // Due once per `every` bytes, however the writes fall.
    EXPECT_FALSE(space.AddWritten(c.every - 1000));
    EXPECT_TRUE(space.AddWritten(1000));
    EXPECT_FALSE(space.AddWritten(c.every - 1));
    EXPECT_TRUE(space.AddWritten(c.every));
  }
}

// Sizes are remembered per date: a run finds a date it measured before without measuring
// it again, and the current date grows by what the writer counts.
TEST(ArchiveSpace, RemembersDatesAndAddsWhatIsWritten) {
  Tree tree;
  CZvArchiveSpace space;
  space.SetRoot(tree.root.c_str());
  const long long total = space.MeasuredBytes(&tree.current);
  // Grows on disk behind its back: not seen, the measurement is remembered.
  ASSERT_TRUE(WriteFile(tree.c + "/sensor.dat", std::string(100000, 's')));
  EXPECT_EQ(total, space.MeasuredBytes(&tree.current));
  space.AddWritten(5000);
  EXPECT_EQ(total + 5000, space.MeasuredBytes(&tree.current));
  // Forgotten (age pruning changed it): measured again.
  space.Forget("DATE_11_03_11");
  EXPECT_EQ(total + 5000 + Du(tree.c + "/sensor.dat"), space.MeasuredBytes(&tree.current));
  // A new object (a restarted station) measures everything.
  CZvArchiveSpace restarted;
  restarted.SetRoot(tree.root.c_str());
  EXPECT_EQ(total + Du(tree.c + "/sensor.dat"), restarted.MeasuredBytes(&tree.current));
}

// ---------------------------------------------------------------------------------------------
// Through the archive writer

namespace {

class Host : public CZvReportStorageClient {
 public:
  int OnSessionStart() override { return 1; }
  int OnQueryPrune() override { return 1; }
};

// An archive on a fixed clock with sessions recorded on 10, 11 and 12 March, then the current
// session of 14 March 09:05:07.
struct Recorded {
  TempDir dir;
  std::string root = dir / "archive";
  CZvReportProvider provider;
  Host host;
  SYSTEMTIME clock = At(2011, 3, 10, 9, 0, 0);
  std::mutex clockMutex;
  std::vector<std::string> old = {root + "/DATE_11_03_10/TIME_09_00_00",
                                  root + "/DATE_11_03_11/TIME_09_00_00",
                                  root + "/DATE_11_03_12/TIME_09_00_00"};
  std::string current = root + "/DATE_11_03_14/TIME_09_05_07";

  explicit Recorded(bool thread) {
    provider.SetClockForTest([this] {
      std::lock_guard<std::mutex> guard(clockMutex);
      return clock;
    });
    provider.SetHistoryThreadForTest(thread);
    EXPECT_EQ(1, host.Link(&provider));
    EXPECT_EQ(1, provider.Create("Local", root.c_str(), 1000));
    for (int day : {10, 11, 12, 14}) {
      SetClock(day == 14 ? At(2011, 3, 14, 9, 5, 7) : At(2011, 3, day, 9, 0, 0));
      EXPECT_EQ(1, host.Reset());
      for (int i = 0; i < 100; ++i) EXPECT_EQ(1, Event());
    }
  }
  ~Recorded() { provider.ReadCloseAll(); }
  void SetClock(const SYSTEMTIME& t) {
    std::lock_guard<std::mutex> guard(clockMutex);
    clock = t;
  }
  int Event() {
    zv::archive::EventRecord record{};
    LARGE_INTEGER position{};
    return host.WriteEvent(&record, &position);
  }
};

}  // namespace

// The writer counts what it records; once the count passes the cap the history thread deletes
// the oldest session, and only as much as needed.
TEST(ArchiveSpaceThreads, CapReachedByRecordingDeletesTheOldestSessionFirst) {
  Recorded archive(true);
  CZvArchiveSpace& space = archive.provider.GetSpace();
  space.SetRunEveryBytesForTest(1000);
  ReportStamp current{{11, 3, 14}, 9, 5, 7};
  const long long before = space.MeasuredBytes(&current);
  const long long oldest = Du(archive.root + "/DATE_11_03_10");
  const int events = 200;
  const long long recorded = events * static_cast<long long>(zv::archive::kEventRecordSize);
  archive.provider.SetMaxStoreSize(before + recorded - oldest / 2);
  for (int i = 0; i < events; ++i) ASSERT_EQ(1, archive.Event());
  // The session goes first, then its date folder, which it was the last of.
  EXPECT_TRUE(zv::test::WaitFor([&] { return !fs::exists(archive.root + "/DATE_11_03_10"); }));
  EXPECT_TRUE(fs::exists(archive.old[1]));
  EXPECT_TRUE(fs::exists(archive.old[2]));
  EXPECT_TRUE(fs::exists(archive.current));
}

// A store that finds the disk full prunes for space at once and is tried once more; without a
// bound it fails as before.
TEST(ArchiveSpace, FullDiskOnStorePrunesAndTheRetriedStoreSucceeds) {
  for (bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "with a free-space bound" : "without a bound");
    Recorded archive(false);
    CZvArchiveSpace& space = archive.provider.GetSpace();
    // The disk is full until the oldest session goes.
    space.SetFreeSpaceProbeForTest([&](const char*) {
      return fs::exists(archive.old[0]) ? 0LL : 1LL << 30;
    });
    if (bounded) archive.provider.SetMinFreeSpace(1 << 20);
    CZvMetrics::Counter& eventFailures =
        CZvMetrics::Process().storeFailures[CZvStoreFailureLog::kEvent];
    const uint64_t failedBefore = CZvMetrics::Read(eventFailures);
    int faults = 0;
    zv::test::FileFault full([&](zv::platform::FileOp op, const char*) {
      return op == zv::platform::FileOp::kWrite && fs::exists(archive.old[0]) ? (++faults, ENOSPC)
                                                                              : 0;
    });
    struct Store {
      const char* name;
      std::function<int()> run;
    } stores[] = {
        {"event", [&] { return archive.Event(); }},
        {"sensor", [&] {
           zv::archive::SensorRecord record{};
           return archive.host.WriteFilterSource(&record);
         }},
    };
    for (const Store& store : stores) {
      SCOPED_TRACE(store.name);
      EXPECT_EQ(bounded ? 1 : 0, store.run());
    }
    EXPECT_EQ(bounded ? 1 : 2, faults);
    EXPECT_EQ(failedBefore + (bounded ? 0 : 1), CZvMetrics::Read(eventFailures));
    EXPECT_EQ(!bounded, fs::exists(archive.old[0]));
    EXPECT_TRUE(fs::exists(archive.old[1]));
    EXPECT_TRUE(fs::exists(archive.current));
  }
}

// Without a bound, no run deletes anything, whatever the disk says.
TEST(ArchiveSpace, NoBoundChangesNothing) {
  Recorded archive(false);
  archive.provider.GetSpace().SetFreeSpaceProbeForTest([](const char*) { return 0LL; });
  EXPECT_EQ(0, archive.provider.PruneSpace());
  for (const std::string& session : archive.old) EXPECT_TRUE(fs::exists(session));
  EXPECT_FALSE(archive.provider.GetSpace().AddWritten(100LL << 20));
}
