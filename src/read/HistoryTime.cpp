/*
 * Maps each kind of stored time onto one millisecond count from 2000-01-01, with the calendar
 * arithmetic kept in DayNumber and the clock fields added by TimeMs.
 */
#include "read/HistoryTime.h"

namespace zv::read {

int64_t DayNumber(int64_t year, int64_t month, int64_t day) {
  // Days from civil: years counted from March, so that the leap day ends the year.
  year -= month <= 2;
  // Division truncates toward zero, so 399 is taken off first to round a negative year down: year
  // -1 gives era -1 and yearOfEra 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  constexpr int64_t kDaysTo2000 = 730'425;  // 0000-03-01 to 2000-01-01
  // For 2024-05-17: era 5, yearOfEra 24, dayOfYear 77, dayOfEra 8843, so 730485 + 8843 - 730425 =
  // 8903.
  return era * 146'097 + dayOfEra - kDaysTo2000;
}

int64_t TimeMs(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
               int64_t second, int64_t millisecond) {
  return DayNumber(year, month, day) * kDayMs + ((hour * 60 + minute) * 60 + second) * kSecondMs +
         millisecond;
}

int64_t EventMs(const SYSTEMTIME& t) {
  return TimeMs(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

int64_t StampMs(const ReportStamp& s) {
  return TimeMs(2000 + s.date.year, s.date.month, s.date.day, s.hour, s.minute, s.second, 0);
}

int64_t DateMs(const ReportDate& d) { return TimeMs(2000 + d.year, d.month, d.day, 0, 0, 0, 0); }

}  // namespace zv::read
