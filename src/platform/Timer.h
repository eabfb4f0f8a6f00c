// A timer on a timerfd (CLOCK_REALTIME, absolute), readable when it expires, to be waited in
// one poll() with events. Owned by one holder; Arm and Acknowledge from the waiting thread.
#pragma once

#include <ctime>

namespace zv::platform {

class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool IsValid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  // Expires once at the given wall-clock time.
  bool ArmAt(time_t when);
  // Clears the expiry after it was seen readable.
  void Acknowledge();

 private:
  int m_fd = -1;
};

// The first local midnight after `now` (daylight-saving aware).
time_t NextLocalMidnight(time_t now);

}  // namespace zv::platform
