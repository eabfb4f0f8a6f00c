/*
 * Keeps one atomic countdown of failures to inject, set by one function and used up one by one by
 * the other.
 */
#include "foundation/AllocationHook.h"

#include <atomic>

namespace zv {
namespace {
std::atomic<int> g_pendingFailures{0};
}

void FailNextAllocations(int count) { g_pendingFailures.store(count, std::memory_order_relaxed); }

bool AllocationShouldFail() {
  int pending = g_pendingFailures.load(std::memory_order_relaxed);
  while (pending > 0) {
    // A failed exchange reloads pending, so two threads cannot both take the last failure.
    if (g_pendingFailures.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed))
      return true;
  }
  return false;
}

}  // namespace zv
