/*
 * Converts between clock readings and calendar fields in the process's time zone, and gives the
 * calling thread's kernel id. Both conversions to local time end in ToLocalSystemTime;
 * ZvToTimePoint goes back through mktime.
 */
#include "platform/Clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "zvreport/ZvTime.h"

namespace zv::platform {

SYSTEMTIME ToLocalSystemTime(const timespec& ts) {
  tm local{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  SYSTEMTIME st{};
  // tm counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
  st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  st.wDay = static_cast<uint16_t>(local.tm_mday);
  st.wHour = static_cast<uint16_t>(local.tm_hour);
  st.wMinute = static_cast<uint16_t>(local.tm_min);
  st.wSecond = static_cast<uint16_t>(local.tm_sec);
  // Cut, not rounded: 999999999 ns gives 999, never 1000.
  st.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return st;
}

SYSTEMTIME LocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToLocalSystemTime(ts);
}

uint32_t CurrentThreadId() {
  // The system call is made once per thread; later calls return the kept id.
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace zv::platform

SYSTEMTIME ZvToSystemTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Whole seconds rounded down, so a moment before 1970 keeps a positive fraction.
  const auto sinceEpoch = when.time_since_epoch();
  const auto whole = floor<seconds>(sinceEpoch);
  // One millisecond before 1970 gives -1 s and 999000000 ns.
  const timespec ts{static_cast<time_t>(whole.count()),
                    static_cast<long>(duration_cast<nanoseconds>(sinceEpoch - whole).count())};
  return zv::platform::ToLocalSystemTime(ts);
}

std::chrono::system_clock::time_point ZvToTimePoint(const SYSTEMTIME& local) {
  tm t{};
  t.tm_year = local.wYear - 1900;
  t.tm_mon = local.wMonth - 1;
  t.tm_mday = local.wDay;
  t.tm_hour = local.wHour;
  t.tm_min = local.wMinute;
  t.tm_sec = local.wSecond;
  t.tm_isdst = -1;  // summer time or not, as the zone has it on that day
  // mktime carries out-of-range fields over, so 32 January becomes 1 February; wDayOfWeek is not
  // read. tm holds no fraction, so the milliseconds are added afterwards.
  return std::chrono::system_clock::from_time_t(mktime(&t)) +
         std::chrono::milliseconds(local.wMilliseconds);
}
