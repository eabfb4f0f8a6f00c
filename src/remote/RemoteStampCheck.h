// CZvRemoteStampCheck: whether a date or a session stamp received from a remote station names
// a real day and time of day, before it becomes a list record and a folder of the cache
// (a month 255 or a 31 February would otherwise become DATE_255_255_255 or a date folder no
// archive can have). Any year byte is a year (2000 to 2255). Stateless; any thread.
#pragma once

#include "format/ReportFormat.h"

class CZvRemoteStampCheck {
 public:
  static bool IsValidDate(const ReportDate& date) {
    if (date.month < 1 || date.month > 12 || date.day < 1) return false;
    return date.day <= zv::archive::DaysInMonth(2000 + date.year, date.month);
  }
  static bool IsValidStamp(const ReportStamp& stamp) {
    return IsValidDate(stamp.date) && stamp.hour <= 23 && stamp.minute <= 59 &&
           stamp.second <= 59;
  }
};
