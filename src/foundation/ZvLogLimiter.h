// CZvLogLimiter: keeps one kind of repeated log line (a dropped response, a malformed request,
// a refused connection: anything a peer can make the station say again and again) from
// flooding the log. It lets at most a few lines of its kind through per time window and counts
// the rest; the first line let through after a held-back burst reports how many were held
// back. One object per kind of line, usually a function-local static or a member of the
// object that reports; any thread (an internal mutex guards the counters, taken only on these
// rare paths; the clock is an atomic pointer).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class CZvLogLimiter {
 public:
  static constexpr int kDefaultLines = 5;
  static constexpr int64_t kDefaultWindowMs = 10000;
  // A monotonic clock in milliseconds.
  using Clock = int64_t (*)();

  explicit CZvLogLimiter(int linesPerWindow = kDefaultLines,
                         int64_t windowMs = kDefaultWindowMs);

  // True when a line may be written now; *suppressed is then the number of lines held back
  // since the last one let through. nowMs: a monotonic clock in milliseconds (tests pass their
  // own, callers use the overload without it, which reads the limiter's clock).
  bool Allow(int64_t nowMs, long long* suppressed);
  bool Allow(long long* suppressed);

  // Replaces the clock of Allow(suppressed) and Log; null restores the monotonic clock.
  void SetClockForTest(Clock clock) { clock_.store(clock); }

  // Logs one line through CZvLogger when the limiter allows it, with " (%lld similar lines
  // suppressed)" appended when lines were held back. Returns 1 when written or filtered by the
  // logger, 0 when held back.
  int Log(int level, int kind, const void* object, const char* function, const char* format,
          ...) __attribute__((format(printf, 6, 7)));

 private:
  std::mutex mutex_;
  const int linesPerWindow_;
  const int64_t windowMs_;
  int64_t windowStart_ = INT64_MIN;  // guarded by mutex_
  int linesInWindow_ = 0;            // guarded by mutex_
  long long suppressed_ = 0;         // guarded by mutex_
  std::atomic<Clock> clock_{nullptr};
};
