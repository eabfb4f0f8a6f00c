#include "archive/ZvStoreFailureLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"

namespace {

// The system's text for an errno value; 0 (a failure the system gave no code for) has its own.
const char* ErrorText(int error, char* buffer, size_t size) {
  if (error == 0) return "no system error code";
  // GNU strerror_r: returns the text, which need not be in the buffer.
  return strerror_r(error, buffer, size);
}

}  // namespace

int CZvStoreFailureLog::Log(Store store, const void* owner, const char* function, int error,
                            const char* format, ...) {
  static_assert(kStoreCount == CZvMetrics::kStoreKinds, "a store kind without its counter");
  CZvMetrics::Add(CZvMetrics::Process().storeFailures[store]);
  char message[CZvLogger::kBufferSize];
  va_list args;
  va_start(args, format);
  if (vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  char reason[128];
  return m_limiters[store].Log(LOG_ALWAYS, LOG_ERROR, owner, function, "%s: %s", message,
                               ErrorText(error, reason, sizeof reason));
}

void CZvStoreFailureLog::SetClockForTest(CZvLogLimiter::Clock clock) {
  for (CZvLogLimiter& limiter : m_limiters) limiter.SetClockForTest(clock);
}
