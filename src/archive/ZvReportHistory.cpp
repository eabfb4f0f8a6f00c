/*
 * Picks the date folders that are past their retention and deletes them, sparing kept sessions.
 * FindOutdated parses folder names and lets IsOutdated compare dates as tick counts from Ticks.
 * Its result is the list of names that Delete takes, which removes folder by folder and counts the
 * bytes freed. No state is held between calls, so each deletion looks for the keep markers afresh.
 */
#include "archive/ZvReportHistory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"
#include "platform/Directory.h"
#include "platform/DiskSpace.h"
#include "platform/Path.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 864000000000;

// Days from 1601-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysSince1601(int year, int month, int day) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before.
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yearOfEra = y - era * 400;
  // Days since 1 March: 1 January becomes month 10, and (153 * 10 + 2) / 5 gives day 306.
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days. For 1601-01-01 the era is 4 and the day of era 306, so this gives
  // -134774 and the function returns 0.
  int64_t daysSince1970 = era * 146097 + dayOfEra - 719468;
  return daysSince1970 + 134774;  // 1601-01-01 lies 134774 days before 1970-01-01
}

}  // namespace

bool CZvReportHistory::Ticks(const SYSTEMTIME& t, int64_t* ticks) {
  // The month is checked before DaysInMonth is called with it. On false, *ticks is left untouched.
  if (t.wYear < 1601 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > zv::archive::DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 ||
      t.wSecond > 59 || t.wMilliseconds > 999)
    return false;
  int64_t seconds = (t.wHour * 60 + t.wMinute) * 60 + t.wSecond;
  *ticks = DaysSince1601(t.wYear, t.wMonth, t.wDay) * kTicksPerDay + seconds * kTicksPerSecond +
           t.wMilliseconds * int64_t{10000};
  return true;
}

bool CZvReportHistory::IsOutdated(const ReportDate& date, const SYSTEMTIME& now,
                                  int retentionDays) {
  int64_t nowTicks = 0;
  int64_t dateTicks = 0;
  SYSTEMTIME day{};
  day.wYear = static_cast<uint16_t>(2000 + date.year);
  day.wMonth = date.month;
  day.wDay = date.day;
  // A folder name with an impossible date, such as 30 February, is never outdated and so never
  // deleted.
  if (!Ticks(now, &nowTicks) || !Ticks(day, &dateTicks)) return false;
  // Wide arithmetic: any int retention, however large, moves the cut-off without overflow.
  __int128 cutOff = static_cast<__int128>(nowTicks) -
                    static_cast<__int128>(retentionDays) * kTicksPerDay;
  // With 7 days at 00:00 on 14 March the cut-off is 00:00 on 7 March: 7 March stays, 6 March goes.
  // One second past midnight on 15 March, 8 March goes too.
  return static_cast<__int128>(dateTicks) < cutOff;
}

std::vector<std::string> CZvReportHistory::FindOutdated(const char* root, const SYSTEMTIME& now,
                                                        int retentionDays,
                                                        const ReportDate& keep) {
  std::vector<std::string> outdated;
  std::vector<zv::platform::DirectoryEntry> entries;
  if (root == nullptr || !zv::platform::ListDirectory(root, &entries)) return outdated;
  for (const auto& entry : entries) {
    ReportDate date{};
    if (!entry.isDirectory || !zv::archive::ParseDateFolderName(entry.name.c_str(), &date))
      continue;
    // Checked before the age, so the current session's folder stays out even when a negative
    // retention would make today outdated.
    if (date == keep) continue;
    if (IsOutdated(date, now, retentionDays)) outdated.push_back(entry.name);
  }
  return outdated;
}

bool CZvReportHistory::IsKept(const char* sessionFolder) {
  char path[zv::platform::kMaxPath];
  int n = snprintf(path, sizeof path, "%s/%s", sessionFolder, kKeepFile);
  // The marker only has to exist; its content is not read, so an empty file will do.
  return n > 0 && static_cast<size_t>(n) < sizeof path && access(path, F_OK) == 0;
}

namespace {

// Removes a date folder whole, or, when it holds kept sessions, every session folder but those
// (the date folder and its other files stay). True when the folder went whole; errors in *error.
bool DeleteDateFolder(const char* path, std::error_code* error) {
  std::vector<zv::platform::DirectoryEntry> entries;
  std::vector<std::string> sessions;
  bool anyKept = false;
  if (zv::platform::ListDirectory(path, &entries)) {
    for (const auto& entry : entries) {
      ReportStamp stamp{};
      if (!entry.isDirectory || !zv::archive::ParseSessionFolderName(entry.name.c_str(), &stamp))
        continue;
      const std::string session = std::string(path) + "/" + entry.name;
      if (CZvReportHistory::IsKept(session.c_str())) {
        anyKept = true;
      } else {
        sessions.push_back(session);
      }
    }
  }
  if (!anyKept) {
    std::filesystem::remove_all(path, *error);
    return !*error;
  }
  // Each removal gets its own error code: a successful remove_all clears the code it is given and
  // would wipe out an earlier failure. One failure doesn't stop the rest, and the last one is
  // reported.
  for (const std::string& session : sessions) {
    std::error_code one;
    std::filesystem::remove_all(session, one);
    if (one) *error = one;
  }
  // False without an error means that kept sessions held the folder back; the caller tells the two
  // apart by *error.
  return false;
}

}  // namespace

int CZvReportHistory::Delete(const char* root, const std::vector<std::string>& names,
                             const void* owner, std::vector<std::string>* kept,
                             std::map<std::string, int>* failed) {
  if (names.empty()) return 0;
  CZvLogger::Log(LOG_ALWAYS, LOG_INFO, owner, "CZvReportProvider::Prune",
                 "Deleting old history... (%d folders)", static_cast<int>(names.size()));
  int deleted = 0;
  for (const std::string& name : names) {
    char path[zv::platform::kMaxPath];
    snprintf(path, sizeof path, "%s", root);
    if (!zv::platform::PathAppend(path, sizeof path, name.c_str())) continue;
    std::error_code error;
    // Must be measured before the deletion, as the size can't be had afterwards.
    const long long bytes = zv::platform::DiskUsage(path);
    const bool whole = DeleteDateFolder(path, &error);
    // When the folder stays, only the difference counts: 120000 bytes before and 40000 after give
    // 80000 freed. This also credits a deletion that failed halfway.
    const long long freed = whole ? bytes : bytes - zv::platform::DiskUsage(path);
    if (freed > 0)
      CZvMetrics::Add(CZvMetrics::Process().pruneFreedBytes[CZvMetrics::kPruneAge],
                      static_cast<uint64_t>(freed));
    if (error) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, "CZvReportProvider::Prune",
                     "Can't delete <%s>: %s", path, error.message().c_str());
      // EIO stands in for an error value of 0, so an entry in *failed never reads as success.
      if (failed != nullptr) failed->emplace(name, error.value() != 0 ? error.value() : EIO);
    } else if (whole) {
      ++deleted;
    }
    if (!whole && kept != nullptr) kept->push_back(name);
  }
  return deleted;
}
