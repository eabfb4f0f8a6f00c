/*
 * Checks the stamp rules twice: directly on a table of dates and times, then through a remote
 * provider that is fed list answers by hand. In the second test each ReadCreate puts a request in
 * the queue, Take removes it and Answer plays the station's reply. The results are read back from
 * the cache on disk: the record files, the folder names and the captured log.
 */
#include "remote/RemoteStampCheck.h"

#include <gtest/gtest.h>

#include "foundation/ZvLogLimiter.h"
#include "support/LogCapture.h"
#include "support/QueuedRemote.h"

using namespace zv::test::queued;
using zv::test::LogCapture;

namespace {

std::string Raw(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// A missing path gives an empty list, so a folder that was never made shows up as a failed
// comparison and not as an exception. The sort is needed because directory iteration has no fixed
// order.
std::vector<std::string> Folders(const std::string& path) {
  std::vector<std::string> names;
  if (!fs::exists(path)) return names;
  for (const auto& e : fs::directory_iterator(path))
    if (e.is_directory()) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RemoteStampCheck, RealDaysAndTimesOnly) {
  const struct {
    ReportStamp stamp;
    bool date;
    bool stamp_ok;
  } cases[] = {
      {{{11, 3, 14}, 9, 5, 7}, true, true},
      {{{12, 2, 29}, 0, 0, 0}, true, true},      // 2012 is a leap year
      {{{0, 2, 29}, 23, 59, 59}, true, true},    // so is 2000
      {{{255, 12, 31}, 0, 0, 0}, true, true},    // 2255
      {{{11, 2, 29}, 0, 0, 0}, false, false},    // 2011 is not
      {{{11, 4, 31}, 0, 0, 0}, false, false},
      {{{11, 1, 0}, 0, 0, 0}, false, false},
      {{{11, 0, 1}, 0, 0, 0}, false, false},
      {{{11, 13, 1}, 0, 0, 0}, false, false},
      {{{255, 255, 255}, 0, 0, 0}, false, false},
      {{{11, 3, 14}, 24, 0, 0}, true, false},
      {{{11, 3, 14}, 0, 60, 0}, true, false},
      {{{11, 3, 14}, 0, 0, 60}, true, false},
  };
  for (const auto& c : cases) {
    const ReportStamp& s = c.stamp;
    // The fields are single bytes and would print as characters without the casts to int.
    SCOPED_TRACE(testing::Message() << int(s.date.year) << "/" << int(s.date.month) << "/"
                                    << int(s.date.day) << " " << int(s.hour) << ":"
                                    << int(s.minute) << ":" << int(s.second));
    EXPECT_EQ(c.date, CZvRemoteStampCheck::IsValidDate(s.date));
    // The last three rows have a real date with hour 24, minute 60 or second 60, so just this
    // second check turns false for them.
    EXPECT_EQ(c.stamp_ok, CZvRemoteStampCheck::IsValidStamp(s));
  }
}

// Impossible dates and session stamps in list responses are neither listed nor given folders;
// the refusal is logged, a few lines at most however many arrive.
TEST(RemoteProvider, ImpossibleDatesAndStampsFromAStationAreRefused) {
  TempDir dir;
  const std::string root = dir / "cache";
  QueuedProvider remote;
  remote.Create("North", root.c_str());
  remote.DispatchConnect(1);
  LogCapture log;

  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 1));
  remote.Take();
  const ReportDate dates[] = {{11, 3, 14}, {255, 255, 255}, {11, 2, 29}, {12, 2, 29}, {11, 1, 0}};
  std::string records;
  for (int i = 0; i < 20; ++i) records += Raw(&dates[1], 3);  // a flood of one bad date
  // 25 dates arrive in one answer: five distinct ones and 20 more copies of 255/255/255. Two are
  // real, 23 are refused.
  remote.Answer(ListAnswer(kMessageReadSiteDate, RESULT_DONE, 0, Raw(dates, sizeof dates) + records));
  // A date record is 3 bytes, so the file holds 6: 14 March 2011 and 29 February 2012, in the
  // order they arrived.
  EXPECT_EQ(Raw(&dates[0], 3) + Raw(&dates[3], 3), ReadFile(root + "/Local/date.dat"));
  EXPECT_EQ((std::vector<std::string>{"DATE_11_03_14", "DATE_12_02_29"}), Folders(root + "/Local"));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::PlaceList",
                           "Impossible date 255/255/255 0:0:0 from <Local> refused"));
  EXPECT_LE(log.Count("CZvReportRemoteProvider::PlaceList"), CZvLogLimiter::kDefaultLines);

  const ReportStamp day{{11, 3, 14}, 0, 0, 0};
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE_TIME, "Local", &day, &h, 0));
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 2));
  remote.Take();
  // One good stamp among four bad ones: hour 24, minute 60, second 60 and a 31 April.
  const ReportStamp stamps[] = {{{11, 3, 14}, 24, 0, 0},
                                {{11, 3, 14}, 9, 5, 7},
                                {{11, 3, 14}, 9, 60, 0},
                                {{11, 3, 14}, 9, 0, 60},
                                {{11, 4, 31}, 9, 0, 0}};
  remote.Answer(ListAnswer(kMessageReadSiteDateTime, RESULT_DONE, 0, Raw(stamps, sizeof stamps)));
  EXPECT_EQ(Raw(&stamps[1], 6), ReadFile(root + "/Local/DATE_11_03_14/time.dat"));
  EXPECT_EQ((std::vector<std::string>{"TIME_09_05_07"}), Folders(root + "/Local/DATE_11_03_14"));
  // The refused 31 April has left no date folder beside the two real ones.
  EXPECT_EQ((std::vector<std::string>{"DATE_11_03_14", "DATE_12_02_29"}), Folders(root + "/Local"));
}

}  // namespace
