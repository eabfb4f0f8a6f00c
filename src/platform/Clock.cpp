/*
 * Converts real-time clock readings into SYSTEMTIME in the process's local time zone, and reports
 * the kernel id of the calling thread.
 */
#include "platform/Clock.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zv::platform {

SYSTEMTIME ToLocalSystemTime(const timespec& ts) {
  tm local{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  SYSTEMTIME st{};
  // tm counts years from 1900 and months from 0: a tm_year of 125 becomes 2025, a tm_mon of 0
  // becomes 1.
  st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  st.wDay = static_cast<uint16_t>(local.tm_mday);
  st.wHour = static_cast<uint16_t>(local.tm_hour);
  st.wMinute = static_cast<uint16_t>(local.tm_min);
  st.wSecond = static_cast<uint16_t>(local.tm_sec);
  // Whole milliseconds, rounded down: 1999999 ns gives 1.
  st.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return st;
}

SYSTEMTIME LocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToLocalSystemTime(ts);
}

uint32_t CurrentThreadId() {
  // Asked of the kernel once per thread, then kept.
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace zv::platform
