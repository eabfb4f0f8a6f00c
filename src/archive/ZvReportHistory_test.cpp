#include "archive/ZvReportHistory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/ZvMetrics.h"
#include "platform/DiskSpace.h"
#include "platform/Timer.h"
#include "support/LocalTime.h"
#include "support/TempDir.h"

using zv::test::At;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

TEST(ArchiveHistory, CutOffIsTheRunTimeMinusTheRetention) {
  struct Case {
    ReportDate date;
    SYSTEMTIME now;
    int retention;
    bool outdated;
  } cases[] = {
      // Start-up on 14 March (as of 00:00) with 7 days keeps 7 March on.
      {{11, 3, 7}, At(2011, 3, 14), 7, false},
      {{11, 3, 6}, At(2011, 3, 14), 7, true},
      // The daily run a moment after midnight on 15 March also takes 8 March.
      {{11, 3, 8}, At(2011, 3, 15, 0, 0, 1), 7, true},
      {{11, 3, 9}, At(2011, 3, 15, 0, 0, 1), 7, false},
      // Retention 0: today is not outdated (it equals the cut-off), yesterday is.
      {{11, 3, 14}, At(2011, 3, 14), 0, false},
      {{11, 3, 13}, At(2011, 3, 14), 0, true},
      // A negative retention moves the cut-off into the future.
      {{11, 3, 14}, At(2011, 3, 14), -1, true},
      {{11, 3, 15}, At(2011, 3, 14), -1, false},
      // Across a year and a leap day.
      {{11, 12, 31}, At(2012, 3, 1), 61, false},
      {{11, 12, 31}, At(2012, 3, 1), 60, true},
      {{11, 12, 30}, At(2012, 3, 1), 62, false},
      {{11, 12, 30}, At(2012, 3, 1), 61, true},
      // Huge retentions do not overflow; impossible dates are never outdated.
      {{0, 1, 1}, At(2099, 12, 31), 2147483647, false},
      {{99, 12, 31}, At(2000, 1, 1), -2147483647 - 1, true},
      {{11, 2, 30}, At(2012, 1, 1), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.date.year) << "-" << int(c.date.month) << "-"
                                    << int(c.date.day) << " retention " << c.retention);
    EXPECT_EQ(c.outdated, CZvReportHistory::IsOutdated(c.date, c.now, c.retention));
  }
}

TEST(ArchiveHistory, FindsOnlyOutdatedDateFoldersAndDeletesThemWhole) {
  TempDir dir;
  for (const char* name : {"DATE_11_03_01", "DATE_11_03_02", "DATE_11_03_05", "DATE_11_03_14",
                           "DATE_foo", "DATE_11_03_03_old", "TIME_11_03_01"})
    fs::create_directories(dir / name);
  WriteFile(dir / "DATE_01_01_01", "a plain file");
  fs::create_directories(dir / "DATE_11_03_02/TIME_09_00_00/image00000000");
  WriteFile(dir / "DATE_11_03_02/TIME_09_00_00/event.dat", "records");

  const ReportDate keep{11, 3, 1};  // the current session's date
  auto outdated =
      CZvReportHistory::FindOutdated(dir.Path().c_str(), At(2011, 3, 14), 7, keep);
  EXPECT_EQ((std::vector<std::string>{"DATE_11_03_02", "DATE_11_03_05"}), outdated);
  // What the deletion frees is counted for the process.
  const long long bytes = zv::platform::DiskUsage((dir / "DATE_11_03_02").c_str()) +
                          zv::platform::DiskUsage((dir / "DATE_11_03_05").c_str());
  CZvMetrics::Counter& freed = CZvMetrics::Process().pruneFreedBytes[CZvMetrics::kPruneAge];
  const uint64_t freedBefore = CZvMetrics::Read(freed);
  EXPECT_EQ(2, CZvReportHistory::Delete(dir.Path().c_str(), outdated, nullptr));
  EXPECT_EQ(freedBefore + static_cast<uint64_t>(bytes), CZvMetrics::Read(freed));

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ((std::set<std::string>{"DATE_11_03_01", "DATE_11_03_14", "DATE_foo",
                                   "DATE_11_03_03_old", "TIME_11_03_01", "DATE_01_01_01"}),
            left);
  EXPECT_TRUE(CZvReportHistory::FindOutdated((dir / "missing").c_str(), At(2011, 3, 14), 0, keep)
                  .empty());
}

// The daily run is due at the real next local midnight, also while summer time is in effect
// and on the days the clocks change (a standard-time bias would be an hour off in summer).
TEST(ArchiveHistory, DailyRunIsDueAtTheRealLocalMidnight) {
  const char* saved = getenv("TZ");
  std::string previous = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  struct Case {
    int month, day, hour;
    long long hoursToMidnight;
  } cases[] = {
      {6, 15, 12, 12},   // summer time
      {1, 15, 12, 12},   // standard time
      {3, 27, 1, 22},    // the night clocks go forward at 02:00 (a 23-hour day)
      {10, 30, 1, 24},   // the night clocks go back at 03:00 (a 25-hour day)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.month << "-" << c.day);
    tm local{};
    local.tm_year = 111;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_isdst = -1;
    time_t now = mktime(&local);
    time_t next = zv::platform::NextLocalMidnight(now);
    tm due{};
    localtime_r(&next, &due);
    EXPECT_EQ(0, due.tm_hour);
    EXPECT_EQ(0, due.tm_min);
    EXPECT_EQ(c.day + 1, due.tm_mday);
    EXPECT_EQ(c.hoursToMidnight * 3600, static_cast<long long>(next - now));
  }
  if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// Age never deletes a kept session: its outdated date loses the other sessions and stays.
TEST(ArchiveHistory, AgeKeepsAKeptSessionAndItsDateFolder) {
  TempDir dir;
  for (const char* session : {"DATE_11_03_01/TIME_09_00_00", "DATE_11_03_01/TIME_10_00_00",
                              "DATE_11_03_02/TIME_09_00_00"}) {
    fs::create_directories(dir / session);
    WriteFile(dir / session + "/event.dat", "records");
  }
  WriteFile(dir / "DATE_11_03_01/TIME_10_00_00/keep", "");
  EXPECT_TRUE(CZvReportHistory::IsKept((dir / "DATE_11_03_01/TIME_10_00_00").c_str()));
  EXPECT_FALSE(CZvReportHistory::IsKept((dir / "DATE_11_03_01/TIME_09_00_00").c_str()));

  auto outdated =
      CZvReportHistory::FindOutdated(dir.Path().c_str(), At(2011, 3, 14), 7, ReportDate{11, 3, 14});
  ASSERT_EQ((std::vector<std::string>{"DATE_11_03_01", "DATE_11_03_02"}), outdated);
  std::vector<std::string> kept;
  EXPECT_EQ(1, CZvReportHistory::Delete(dir.Path().c_str(), outdated, nullptr, &kept));
  EXPECT_EQ(std::vector<std::string>{"DATE_11_03_01"}, kept);
  EXPECT_TRUE(fs::exists(dir / "DATE_11_03_01/TIME_10_00_00/event.dat"));
  EXPECT_FALSE(fs::exists(dir / "DATE_11_03_01/TIME_09_00_00"));
  EXPECT_FALSE(fs::exists(dir / "DATE_11_03_02"));
  // The next run finds the date outdated again and still keeps the session.
  CZvReportHistory::Delete(dir.Path().c_str(), outdated, nullptr);
  EXPECT_TRUE(fs::exists(dir / "DATE_11_03_01/TIME_10_00_00/keep"));
}
