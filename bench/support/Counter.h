// A count that one thread raises and another waits on without spinning: the waiter sleeps on
// a condition variable until the count reaches its target (or a deadline passes), and the
// raising thread takes the lock to wake it only once the target is reached, so counting
// stays one atomic add while nobody waits for it. Any thread may raise; one thread waits.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace zv::bench {

class Counter {
 public:
  void Add(long n) { Wake(m_value.fetch_add(n) + n); }
  void Set(long value) {
    m_value.store(value);
    Wake(value);
  }
  long Get() const { return m_value.load(); }

  // Sleeps until the count is at least target; false after timeout.
  bool WaitFor(long target, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_target.store(target);
    const bool reached =
        m_woken.wait_for(lock, timeout, [&] { return m_value.load() >= target; });
    m_target.store(LONG_MAX);
    return reached;
  }

 private:
  void Wake(long value) {
    // Both sides use sequentially consistent order: a waiter that has published its target
    // either sees this value under the lock or is woken here.
    if (value < m_target.load()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_woken.notify_all();
  }

  std::atomic<long> m_value{0};
  std::atomic<long> m_target{LONG_MAX};
  std::mutex m_lock;
  std::condition_variable m_woken;
};

}  // namespace zv::bench
