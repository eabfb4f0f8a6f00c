/*
 * Counts lines in fixed time windows under one mutex. Log asks Allow first and formats only when a
 * line may pass, then hands the text to CZvLogger with the number held back.
 */
#include "foundation/ZvLogLimiter.h"

#include <cstdarg>
#include <cstdio>
#include <time.h>

#include "foundation/ZvLogger.h"

CZvLogLimiter::CZvLogLimiter(int linesPerWindow, int64_t windowMs)
    : linesPerWindow_(linesPerWindow < 1 ? 1 : linesPerWindow),
      windowMs_(windowMs < 1 ? 1 : windowMs) {}

bool CZvLogLimiter::Allow(int64_t nowMs, long long* suppressed) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The INT64_MIN test comes first so that the subtraction cannot overflow on first use. A clock
  // that went backwards also starts a new window.
  if (windowStart_ == INT64_MIN || nowMs - windowStart_ >= windowMs_ || nowMs < windowStart_) {
    windowStart_ = nowMs;
    linesInWindow_ = 0;
  }
  if (linesInWindow_ >= linesPerWindow_) {
    ++suppressed_;
    return false;
  }
  ++linesInWindow_;
  if (suppressed) *suppressed = suppressed_;
  // The count survives a window change and is cleared only once a line passes and has reported it.
  suppressed_ = 0;
  return true;
}

bool CZvLogLimiter::Allow(long long* suppressed) {
  if (Clock clock = clock_.load()) return Allow(clock(), suppressed);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Allow(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, suppressed);
}

int CZvLogLimiter::Log(int level, int kind, const void* object, const char* function,
                       const char* format, ...) {
  long long suppressed = 0;
  if (!Allow(&suppressed)) return 0;
  char message[CZvLogger::kBufferSize];
  va_list args;
  va_start(args, format);
  if (vsnprintf(message, sizeof message, format ? format : "", args) < 0) message[0] = '\0';
  va_end(args);
  if (suppressed > 0) {
    return CZvLogger::Log(level, kind, object, function, "%s (%lld similar lines suppressed)",
                          message, suppressed);
  }
  // The finished text goes through "%s" so that percent signs in it are not read as conversions.
  return CZvLogger::Log(level, kind, object, function, "%s", message);
}
