/*
 * Admits holders against a bound with one atomic counter, which a successful TryTake raises and
 * its GiveBack lowers.
 */
#include "platform/KeptDescriptors.h"

#include <atomic>

namespace zv::platform {
namespace {

std::atomic<int> g_bound{KeptDescriptors::kDefaultBound};
std::atomic<int> g_taken{0};

}  // namespace

bool KeptDescriptors::TryTake() {
  int taken = g_taken.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads taken, so the bound is checked again: two threads racing at 127 of
    // 128 cannot both get in.
    if (taken >= g_bound.load(std::memory_order_relaxed)) return false;
  } while (!g_taken.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
  return true;
}

void KeptDescriptors::GiveBack() { g_taken.fetch_sub(1, std::memory_order_relaxed); }

int KeptDescriptors::Bound() { return g_bound.load(std::memory_order_relaxed); }

int KeptDescriptors::Taken() { return g_taken.load(std::memory_order_relaxed); }

void KeptDescriptors::SetBoundForTest(int bound) {
  g_bound.store(bound < 0 ? kDefaultBound : bound, std::memory_order_relaxed);
}

}  // namespace zv::platform
