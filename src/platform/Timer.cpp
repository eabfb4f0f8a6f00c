#include "platform/Timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace zv::platform {

Timer::Timer() { m_fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK); }

Timer::~Timer() {
  if (m_fd >= 0) close(m_fd);
}

bool Timer::ArmAt(time_t when) {
  if (m_fd < 0) return false;
  itimerspec due{};
  due.it_value.tv_sec = when;
  if (when <= 0) due.it_value.tv_nsec = 1;  // zero would disarm: expire at once instead
  return timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &due, nullptr) == 0;
}

void Timer::Acknowledge() {
  if (m_fd < 0) return;
  uint64_t expirations;
  [[maybe_unused]] ssize_t n = read(m_fd, &expirations, sizeof expirations);
}

time_t NextLocalMidnight(time_t now) {
  tm local{};
  localtime_r(&now, &local);
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // let mktime decide whether the next day is in summer time
  time_t next = mktime(&local);
  return next > now ? next : now + 86400;
}

}  // namespace zv::platform
