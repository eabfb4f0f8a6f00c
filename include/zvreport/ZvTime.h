/// @file
/// Conversions between the standard clock and SYSTEMTIME, the local time stamp that
/// CZvReport::StoreEvent takes and the archive keeps in every event record, so that a host
/// stamps an event with `ZvToSystemTime(std::chrono::system_clock::now())` instead of filling
/// eight fields by hand. Both use the process's time zone (TZ, else /etc/localtime) as
/// localtime_r and mktime do. Stateless; any thread may call them.
#pragma once

#include <chrono>

#include "zvreport/Export.h"
#include "zvreport/PlatformTypes.h"

/// The local time of `when` with every field filled: the day of the week (0 = Sunday) and the
/// milliseconds (rounded down, also before 1970) included.
ZVREPORT_API SYSTEMTIME ZvToSystemTime(std::chrono::system_clock::time_point when);

/// The instant a local time names, to the millisecond. wDayOfWeek is not read. A field
/// outside its range carries over into the next as mktime does (day 32 of January is the 1st
/// of February); a local time that a clock change repeats is taken in either of its two
/// meanings, one that it skips is moved by the change.
ZVREPORT_API std::chrono::system_clock::time_point ZvToTimePoint(const SYSTEMTIME& local);
