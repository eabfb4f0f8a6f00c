/*
 * Runs a worker thread through a handshake in a shared Run block. Create stores the std::thread,
 * releases the body and waits for its id; ThreadProc_ later marks the end there, which Stop waits
 * for. Owner and thread each hold a share of the block, so a thread abandoned after a timeout can
 * still record its end in it.
 */
#include "foundation/Thread.h"

#include <chrono>

#include "foundation/ZvLogger.h"
#include "platform/Clock.h"

CThread::CThread() { CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CThread::CThread", ""); }

CThread::~CThread() {
  // An auto-delete object is deleted on its own thread by ThreadProc_, where Stop(1) would refuse
  // to wait.
  if (!m_autoDelete.load()) Stop(1);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CThread::~CThread", "");
}

int CThread::Create(int autoDelete) {
  if (!Stop(1)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvThread::Start", "Stop failed");
    return 0;
  }
  m_autoDelete.store(autoDelete);
  auto stopEvent = std::make_unique<zv::platform::Event>(true, false);
  if (!stopEvent->IsValid()) return 0;
  m_stopEvent = std::move(stopEvent);

  auto run = std::make_shared<Run>();
  run->autoDelete = autoDelete != 0;
  try {
    // The thread receives its own shared_ptr to the Run block. It may begin at once, but blocks
    // until started is set below.
    m_thread = std::make_unique<std::thread>(&CThread::ThreadProc_, this, run);
  } catch (...) {
    // std::thread throws when no thread can be started; dropping the event leaves the object as if
    // never started.
    m_stopEvent.reset();
    return 0;
  }
  m_run = run;
  // The body starts only once the owner holds the thread, and reports its id first.
  unsigned id;
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    run->started = true;
    run->changed.notify_all();
    // Waiting releases the mutex, which the new thread needs in order to report its id.
    run->changed.wait(lock, [&] { return run->threadId != 0; });
    id = run->threadId;  // an auto-delete body may already have ended this object
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CThread::Create", "thread id %08X", id);
  return 1;
}

int CThread::Stop(int wait) {
  if (m_stopEvent) m_stopEvent->Set();
  if (!wait) {
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CThread::Stop", "thread id %08X", m_threadId.load());
    return 1;
  }
  // A thread cannot wait for its own end. The stop event is already set by now, so the body can
  // still see the request.
  if (m_thread && m_threadId.load() == zv::platform::CurrentThreadId()) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, "CThread::Stop",
                   "thread stop with wait from itself (deadlock)");
    return 0;
  }
  int result = 1;
  if (m_thread) {
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CThread::Stop", "thread id %08X", m_threadId.load());
    bool ended;
    {
      std::unique_lock<std::mutex> lock(m_run->mutex);
      // join has no time limit, so the wait is on the finished flag, which also covers a body that
      // ended earlier.
      ended = m_run->changed.wait_for(lock, std::chrono::milliseconds(m_stopWaitMs),
                                      [&] { return m_run->finished; });
    }
    if (ended) {
      m_thread->join();
    } else {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvThread::Stop", "WaitForSingleObject failed");
      // Destroying a joinable std::thread terminates the process, so it must be detached before
      // the reset below.
      m_thread->detach();
      result = 0;
    }
    m_thread.reset();
    m_run.reset();
  }
  m_stopEvent.reset();
  return result;
}

// Without an event, before Create or after a completed Stop(1), the answer is 0.
int CThread::IsStopping() { return m_stopEvent && m_stopEvent->IsSet() ? 1 : 0; }
int CThread::IsStopped() { return m_thread ? 0 : 1; }
unsigned CThread::GetThreadId() { return m_threadId.load(); }
std::thread* CThread::GetThreadHandle() { return m_thread.get(); }
zv::platform::Event* CThread::GetStopEvent() { return m_stopEvent.get(); }

void CThread::ThreadProc_(CThread* self, std::shared_ptr<Run> run) {
  {
    // Without this wait a short auto-delete body could reach the m_thread check below before
    // Create had stored the thread.
    std::unique_lock<std::mutex> lock(run->mutex);
    run->changed.wait(lock, [&] { return run->started; });
    run->threadId = zv::platform::CurrentThreadId();
    self->m_threadId.store(run->threadId);
    run->changed.notify_all();
  }
  // After the body returns, the object is touched only to delete an auto-delete object: an
  // owner that gave up waiting may already have destroyed any other.
  bool failed = false;
  // An exception leaving a thread's function would terminate the process, so it is caught here and
  // logged below.
  try {
    self->ThreadProc();
  } catch (...) {
    failed = true;
  }
  if (failed) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, self, "CThread::ThreadProc_", "Exception 0x%08X",
                   kCxxExceptionCode);
  } else if (run->autoDelete) {
    // The thread ends the object's life: let go of the thread object first.
    if (self->m_thread) self->m_thread->detach();
    delete self;
  }
  if (!failed) CZvLogger::Log(LOG_TRACE, LOG_INFO, self, "CThread::ThreadProc_", "");
  // From here on only the Run block is used, which this thread's own share keeps alive.
  std::lock_guard<std::mutex> lock(run->mutex);
  run->finished = true;
  run->changed.notify_all();
}
