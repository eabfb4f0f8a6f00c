/*
 * Builds the one counter set thread-safely on the first call.
 */
#include "foundation/ZvMetrics.h"

CZvMetrics& CZvMetrics::Process() {
  static CZvMetrics metrics;
  return metrics;
}
