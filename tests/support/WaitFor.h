// Waiting in tests for what another thread does: a condition polled until a deadline.
#pragma once

#include <chrono>
#include <thread>

namespace zv::test {

// Waits for a condition, checking every millisecond, until the deadline. False on timeout.
template <class F>
bool WaitFor(F condition, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zv::test
