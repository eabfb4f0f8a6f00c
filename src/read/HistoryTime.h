// Times of the history as one number, to compare and bound them: milliseconds from
// 2000-01-01 00:00 of the local time the archive was written in, taken as it stands (no time
// zone; the calendar is the proleptic Gregorian one). Event times, session stamps and dates
// all map onto it. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "format/ReportFormat.h"
#include "zvreport/PlatformTypes.h"

namespace zv::read {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kDayMs = 86'400'000;

// Days from 2000-01-01 to year-month-day (negative before it). Fields out of their range (as a
// damaged record may hold) give some number, never undefined behaviour.
int64_t DayNumber(int64_t year, int64_t month, int64_t day);

int64_t TimeMs(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
               int64_t second, int64_t millisecond);
// An event's time.
int64_t EventMs(const SYSTEMTIME& time);
// A session's start (its stamp, to the second) and a date's 00:00.
int64_t StampMs(const ReportStamp& stamp);
int64_t DateMs(const ReportDate& date);

}  // namespace zv::read
