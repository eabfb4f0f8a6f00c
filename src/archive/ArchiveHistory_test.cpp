#include "archive/ArchiveHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "archive/ZvReportProvider.h"
#include "support/FileFault.h"
#include "support/LocalTime.h"
#include "support/LogCapture.h"
#include "support/StorageHost.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

using zv::platform::FileOp;
using zv::test::At;
using zv::test::FileFault;
using Host = zv::test::StorageHost;
using zv::test::TempDir;
using zv::test::WaitFor;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Counts the syncs of the whole file system (of the folder `root`).
struct SyncCount {
  explicit SyncCount(std::string root)
      : fault([this, root = std::move(root)](FileOp op, const char* path) {
          if (op == FileOp::kSync && root == path) ++count;
          return 0;
        }) {}
  std::atomic<int> count{0};
  FileFault fault;
};

}  // namespace

// Temporary files a killed writer left beside pictures and backgrounds in the sessions of the
// two newest dates go when the history thread starts; nothing else does, and no link is
// followed.
TEST(ArchiveHistory, StartUpThreadsRemoveStaleTemporaryFiles) {
  TempDir dir;
  const std::string root = dir / "archive";
  const std::string outside = dir / "outside";
  struct File {
    std::string path;
    bool stays;
  } files[] = {
      {root + "/DATE_11_03_14/TIME_09_00_00/background.jpg.tmp", false},
      {root + "/DATE_11_03_14/TIME_09_00_00/image00000001/image004.jpg.tmp", false},
      {root + "/DATE_11_03_14/TIME_09_00_00/image00000000/image999.jpg.tmp", true},  // not newest
      {root + "/DATE_11_03_14/TIME_09_00_00/event.dat", true},
      {root + "/DATE_11_03_13/TIME_23_00_00/background.jpg.tmp", false},
      {root + "/DATE_11_03_12/TIME_23_00_00/background.jpg.tmp", true},  // the third date
      {outside + "/picture.jpg.tmp", true},
  };
  for (const File& f : files) {
    fs::create_directories(fs::path(f.path).parent_path());
    ASSERT_TRUE(WriteFile(f.path, "x"));
  }
  fs::create_symlink(outside, root + "/DATE_11_03_14/TIME_10_00_00");
  {
    Host host;  // outlives the provider, whose history thread may still be asking it
    CZvReportProvider provider;
    host.Link(&provider);
    provider.SetClockForTest([] { return At(2011, 3, 14, 12, 0, 0); });
    zv::test::LogCapture log;
    ASSERT_EQ(1, provider.Create("Local", root.c_str(), 0));
    EXPECT_TRUE(WaitFor([&] { return log.Count("Removed 3 unfinished temporary files") == 1; }));
  }
  for (const File& f : files) EXPECT_EQ(f.stays, fs::exists(f.path)) << f.path;
}

// Records stored are synced by the history thread: once per batch, only after something was
// written, and what waits when it stops.
TEST(ArchiveHistory, ThreadsSyncWhatWasWrittenInBatches) {
  TempDir dir;
  const std::string root = dir / "archive";
  fs::create_directories(root);
  std::recursive_mutex link;
  CArchiveHistory history(nullptr, root.c_str(), link, [] { return 0; });
  SyncCount syncs(root);
  EXPECT_TRUE(history.SyncWritten());  // nothing written: nothing synced
  EXPECT_EQ(0, syncs.count.load());
  history.AddWritten(100);
  history.AddWritten(100);
  EXPECT_TRUE(history.SyncWritten());
  EXPECT_EQ(1, syncs.count.load());
  EXPECT_TRUE(history.SyncWritten());
  EXPECT_EQ(1, syncs.count.load());

  // The thread syncs by itself, within the interval; and once more on its way out.
  history.SetSyncInterval(20);
  zv::platform::Event stop{true};
  std::thread thread([&] { history.RunThread(&stop); });
  history.AddWritten(100);
  EXPECT_TRUE(WaitFor([&] { return syncs.count.load() == 2; }));
  history.SetSyncInterval(600000);
  history.AddWritten(100);
  stop.Set();
  thread.join();
  EXPECT_EQ(3, syncs.count.load());
}

// A sync that fails is logged once and tried again; the records stay waiting for it.
TEST(ArchiveHistory, AFailedSyncIsTriedAgain) {
  TempDir dir;
  const std::string root = dir / "archive";
  fs::create_directories(root);
  std::recursive_mutex link;
  CArchiveHistory history(nullptr, root.c_str(), link, [] { return 0; });
  history.AddWritten(100);
  zv::test::LogCapture log;
  {
    FileFault failing(FileFault::On(FileOp::kSync, root, EIO));
    EXPECT_FALSE(history.SyncWritten());
    EXPECT_FALSE(history.SyncWritten());
  }
  EXPECT_EQ(1, log.Count("Can't sync the archive"));
  SyncCount syncs(root);
  EXPECT_TRUE(history.SyncWritten());
  EXPECT_EQ(1, syncs.count.load());
}
