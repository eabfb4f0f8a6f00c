// CZvStoreFailureLog: how the archive writer reports a store that failed. Each line goes out at
// LOG_ALWAYS/LOG_ERROR with the system's reason for the failure appended, and each kind of
// store has its own limiter: a full disk that fails thousands of stores in a row gives one line
// per kind, and the next line let through after a held-back burst says how many were held back.
// Every failure, held back or not, is counted in the process's CZvMetrics.
//
// Owned by value by the local archive (one per archive object). Any thread; the limiters carry
// their own locks.
#pragma once

#include "foundation/ZvLogLimiter.h"

class CZvStoreFailureLog {
 public:
  enum Store { kSensor, kFilter, kBackground, kEvent, kImage, kStoreCount };
  // Lines let through per window and kind: one, so a burst costs one line and the count.
  static constexpr int kLinesPerWindow = 1;

  // Logs the formatted message followed by ": " and the text of the system error `error`
  // (errno), unless the store's limiter holds it back. Returns 1 when written, 0 when held back.
  int Log(Store store, const void* owner, const char* function, int error, const char* format,
          ...) __attribute__((format(printf, 6, 7)));

  // Gives every limiter the clock `clock` (null: the monotonic clock).
  void SetClockForTest(CZvLogLimiter::Clock clock);

 private:
  CZvLogLimiter m_limiters[kStoreCount] = {
      CZvLogLimiter(kLinesPerWindow), CZvLogLimiter(kLinesPerWindow),
      CZvLogLimiter(kLinesPerWindow), CZvLogLimiter(kLinesPerWindow),
      CZvLogLimiter(kLinesPerWindow)};
};
