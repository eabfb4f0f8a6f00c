// A signalable event on an eventfd, so a thread can wait for it together with sockets and
// timers in one poll(). Manual-reset events stay set until Reset; auto-reset events are
// cleared by the wait that sees them. Set, Reset, IsSet and Wait are safe from any thread;
// the object itself is owned by one holder and must outlive every waiter.
#pragma once

namespace zv::platform {

class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool IsValid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  bool IsManualReset() const { return m_manualReset; }

  bool Set();
  bool Reset();
  // True when set; does not clear an auto-reset event.
  bool IsSet() const;
  // Waits up to timeoutMs (-1: no limit). True when the event was set; an auto-reset event
  // is cleared by a successful wait.
  bool Wait(int timeoutMs);
  // For an auto-reset event seen readable in a poll() of several descriptors: clears it.
  // True when it was set.
  bool Consume();

 private:
  int m_fd = -1;
  bool m_manualReset;
};

// Waits until one of the descriptors is readable or timeoutMs passes (-1: no limit).
// Returns the index of the first readable descriptor, -1 on timeout, -2 on error.
int WaitForAnyReadable(const int* fds, int count, int timeoutMs);

}  // namespace zv::platform
