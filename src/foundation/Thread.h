// CThread: a worker thread with a manual-reset stop event. A derived class supplies
// ThreadProc, which waits on GetStopEvent() (with its own descriptors, in one poll()) and
// returns when it is set. Create and Stop(1) are called by the owner's controlling thread,
// never concurrently; Stop(0), IsStopping, IsStopped and the accessors may be called from any
// thread. Stop(1) waits at most ten seconds and then abandons the thread. An auto-delete
// object deletes itself when its body returns; nobody may touch it after that.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Event.h"

class CThread {
 public:
  // How long Stop(1) waits for the thread to end.
  static constexpr int kStopWaitMs = 10000;

  CThread();
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  virtual int Create(int autoDelete);
  virtual int Stop(int wait);
  virtual int IsStopping();
  virtual int IsStopped();
  virtual unsigned GetThreadId();
  virtual std::thread* GetThreadHandle();
  virtual zv::platform::Event* GetStopEvent();
  virtual int ThreadProc() = 0;

  // For tests: how long Stop(1) waits (default kStopWaitMs).
  void SetStopWaitForTest(int milliseconds) { m_stopWaitMs = milliseconds; }

 private:
  // The state a running thread shares with its owner; it outlives an abandoned object.
  struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // the owner has stored the thread: the body may run
    bool finished = false;
    unsigned threadId = 0;  // reported by the thread before its body runs
    bool autoDelete = false;
  };

  static void ThreadProc_(CThread* self, std::shared_ptr<Run> run);

  std::unique_ptr<std::thread> m_thread;
  std::atomic<unsigned> m_threadId{0};
  std::unique_ptr<zv::platform::Event> m_stopEvent;
  std::atomic<int> m_autoDelete{0};
  std::shared_ptr<Run> m_run;
  int m_stopWaitMs = kStopWaitMs;
};
