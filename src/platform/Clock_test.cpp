#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "zvreport/ZvTime.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) m_old = old, m_had = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};

// Central European time with its summer time, spelled out so that no zone file is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

system_clock::time_point At(long long unixMs) {
  return system_clock::time_point(milliseconds(unixMs));
}

}  // namespace

TEST(ZvTime, FillsEveryFieldOfTheLocalTime) {
  struct Case {
    const char* zone;
    long long unixMs;
    SYSTEMTIME local;
  } cases[] = {
      // 2026-12-03 15:12:00.250 UTC, a Thursday, in winter time (UTC+1).
      {kBerlin, 1796310720250, {2026, 12, 4, 3, 16, 12, 0, 250}},
      // 2026-07-01 12:00:00.999 UTC, a Wednesday, in summer time (UTC+2).
      {kBerlin, 1782907200999, {2026, 7, 3, 1, 14, 0, 0, 999}},
      // The last millisecond before 1970: the fraction counts up from the second before.
      {"UTC0", -1, {1969, 12, 3, 31, 23, 59, 59, 999}},
      // A Sunday, day of the week 0.
      {"UTC0", 1796515200000, {2026, 12, 0, 6, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.zone);
    const SYSTEMTIME got = ZvToSystemTime(At(c.unixMs));
    SCOPED_TRACE(c.unixMs);
    EXPECT_EQ(got.wYear, c.local.wYear);
    EXPECT_EQ(got.wMonth, c.local.wMonth);
    EXPECT_EQ(got.wDayOfWeek, c.local.wDayOfWeek);
    EXPECT_EQ(got.wDay, c.local.wDay);
    EXPECT_EQ(got.wHour, c.local.wHour);
    EXPECT_EQ(got.wMinute, c.local.wMinute);
    EXPECT_EQ(got.wSecond, c.local.wSecond);
    EXPECT_EQ(got.wMilliseconds, c.local.wMilliseconds);
    EXPECT_EQ(ZvToTimePoint(c.local), At(c.unixMs));
  }
}

TEST(ZvTime, RoundTripKeepsTheMillisecondAndDropsTheRest) {
  TimeZone zone(kBerlin);
  const auto now = system_clock::now();
  EXPECT_EQ(ZvToTimePoint(ZvToSystemTime(now)), std::chrono::floor<milliseconds>(now));
  // Either side of the change to summer time (2026-03-29 01:00 UTC) and of the repeated hour
  // of the change back (2026-10-25, 02:00 to 03:00 local twice).
  for (long long unixMs : {1774745999500LL, 1774746000500LL, 1792886399500LL, 1792893600500LL})
    EXPECT_EQ(ZvToTimePoint(ZvToSystemTime(At(unixMs))), At(unixMs)) << unixMs;
}

TEST(ZvTime, ToTimePointIgnoresTheDayOfWeekAndCarriesOver) {
  TimeZone zone("UTC0");
  SYSTEMTIME wrongDay{2026, 12, 6, 3, 16, 12, 0, 0};  // the 3rd is a Thursday, not a Saturday
  EXPECT_EQ(ZvToTimePoint(wrongDay), At(1796314320000));
  SYSTEMTIME dayAfterJanuary{2027, 1, 0, 32, 0, 0, 0, 0};
  SYSTEMTIME february{2027, 2, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(ZvToTimePoint(dayAfterJanuary), ZvToTimePoint(february));
}
