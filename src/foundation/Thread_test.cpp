#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "foundation/ZvLogger.h"
#include "support/LogCapture.h"

using zv::test::LogCapture;

namespace {

// A thread whose body is a function of the stop event.
class TestThread : public CThread {
 public:
  explicit TestThread(std::function<int(CThread*)> body, std::atomic<bool>* destroyed = nullptr)
      : m_body(std::move(body)), m_destroyed(destroyed) {}
  ~TestThread() override {
    if (m_destroyed) m_destroyed->store(true);
  }
  int ThreadProc() override { return m_body(this); }

 private:
  std::function<int(CThread*)> m_body;
  std::atomic<bool>* m_destroyed;
};

int WaitForStop(CThread* t) {
  t->GetStopEvent()->Wait(-1);
  return 0;
}

}  // namespace

TEST(CThreadThreads, StopOnNeverStartedThreadReturnsOneSilently) {
  LogCapture capture(LOG_TRACE);
  {
    TestThread t(WaitForStop);
    capture.Lines();
    EXPECT_EQ(1, t.IsStopped());
    EXPECT_EQ(0, t.IsStopping());
    EXPECT_EQ(1, t.Stop(1));
  }
  EXPECT_EQ(0, capture.Count("CThread::Stop"));
}

TEST(CThreadThreads, CreateStopAndRestart) {
  LogCapture capture(LOG_TRACE);
  TestThread t(WaitForStop);
  ASSERT_EQ(1, t.Create(0));
  unsigned first = t.GetThreadId();
  EXPECT_NE(0u, first);
  EXPECT_EQ(0, t.IsStopped());
  ASSERT_EQ(1, t.Create(0));  // stops and waits for the first thread
  EXPECT_NE(first, t.GetThreadId());
  EXPECT_EQ(1, t.Stop(0));
  EXPECT_EQ(1, t.IsStopping());
  EXPECT_EQ(1, t.Stop(1));
  EXPECT_EQ(1, t.IsStopped());
  EXPECT_EQ(nullptr, t.GetStopEvent());

  char expected[32];
  snprintf(expected, sizeof expected, "thread id %08X", first);
  EXPECT_TRUE(capture.Contains("CThread::Create", expected));
  // Every id is printed as eight upper-case hexadecimal digits at the end of its line.
  int matches = 0;
  const std::string marker = "CThread::Create: thread id ";
  for (const auto& line : capture.Lines()) {
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string id = line.substr(at + marker.size());
    EXPECT_EQ(8u, id.size()) << line;
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF")) << line;
    ++matches;
  }
  EXPECT_EQ(2, matches);
}

// Abandoning a thread leaves it running unsynchronised with its owner by design, which
// ThreadSanitizer cannot model; this suite is therefore not part of the threaded pass. The
// test lets the abandoned body finish and waits for its last log line before it ends.
TEST(CThreadAbandon, BodyThatIgnoresStopIsAbandonedAfterTheWait) {
  LogCapture capture(LOG_TRACE);
  std::atomic<bool> release{false}, done{false};
  {
    TestThread t([&](CThread*) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      done.store(true);
      return 0;
    });
    t.SetStopWaitForTest(100);
    ASSERT_EQ(1, t.Create(0));
    EXPECT_EQ(0, t.Stop(1));
    EXPECT_EQ(1, t.IsStopped());
    EXPECT_TRUE(capture.Contains("CZvThread::Stop", "WaitForSingleObject failed"));
    release.store(true);
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!capture.Contains("CThread::ThreadProc_") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(capture.Contains("CThread::ThreadProc_"));
}

TEST(CThreadThreads, StopWithWaitFromItselfIsRefused) {
  LogCapture capture;
  std::atomic<int> result{-1};
  TestThread t([&result](CThread* self) {
    result.store(self->Stop(1));
    return 0;
  });
  ASSERT_EQ(1, t.Create(0));
  while (result.load() == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(0, result.load());
  EXPECT_TRUE(capture.Contains("CThread::Stop", "thread stop with wait from itself (deadlock)"));
  EXPECT_EQ(1, t.Stop(1));  // the body has returned on its own: no wait needed
}

TEST(CThreadThreads, AutoDeleteObjectEndsItsOwnLife) {
  std::atomic<bool> destroyed{false};
  auto* t = new TestThread([](CThread*) { return 0; }, &destroyed);
  ASSERT_EQ(1, t->Create(1));
  for (int i = 0; i < 5000 && !destroyed.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(destroyed.load());
}

TEST(CThreadThreads, ExceptionInBodyIsLogged) {
  LogCapture capture;
  TestThread t([](CThread*) -> int { throw std::runtime_error("boom"); });
  ASSERT_EQ(1, t.Create(0));
  EXPECT_EQ(1, t.Stop(1));
  EXPECT_TRUE(capture.Contains("CThread::ThreadProc_", "Exception 0xE06D7363"));
}
