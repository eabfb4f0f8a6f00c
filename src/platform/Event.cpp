/*
 * Wraps an eventfd as a waitable event: a counter above zero means set. Because the state lives in
 * a descriptor, an event can be polled together with other descriptors through WaitForAnyReadable,
 * which Wait uses too. Auto-reset waiters compete to read the counter, and only the one whose read
 * succeeds returns true.
 */
#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zv::platform {

Event::Event(bool manualReset, bool initiallySet) : m_manualReset(manualReset) {
  m_fd = eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Event::~Event() {
  if (m_fd >= 0) close(m_fd);
}

bool Event::Set() {
  if (m_fd < 0) return false;
  // The counter adds up, but one read takes it all: two Set calls before a wait leave 2 and
  // release one auto-reset waiter.
  uint64_t one = 1;
  ssize_t n = write(m_fd, &one, sizeof one);
  return n == sizeof one || errno == EAGAIN;  // EAGAIN: the counter is saturated, still set
}

bool Event::Reset() {
  if (m_fd < 0) return false;
  uint64_t value;
  while (read(m_fd, &value, sizeof value) == sizeof value) {
  }
  return true;
}

// Polls with no timeout and does not read, so an auto-reset event stays set.
bool Event::IsSet() const {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool Event::Consume() {
  if (m_fd < 0) return false;
  uint64_t value;
  // Fails at once when the counter is zero, as the descriptor is non-blocking.
  return read(m_fd, &value, sizeof value) == sizeof value;
}

bool Event::Wait(int timeoutMs) {
  if (m_fd < 0) return false;
  while (true) {
    int index = WaitForAnyReadable(&m_fd, 1, timeoutMs);
    if (index != 0) return false;
    if (m_manualReset) return true;
    if (Consume()) return true;
    // Another waiter took the auto-reset signal; wait again (without a timeout this is rare
    // and harmless; with one, the remaining time is not tracked precisely).
  }
}

int WaitForAnyReadable(const int* fds, int count, int timeoutMs) {
  // The upper bound is the size of the array below.
  if (count <= 0 || count > 16) return -2;
  pollfd p[16];
  for (int i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  while (true) {
    int r = poll(p, static_cast<nfds_t>(count), timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    if (r == 0) return -1;
    for (int i = 0; i < count; ++i) {
      // The lowest ready index wins. Errors and hang-ups count as ready, so the caller meets them
      // when it reads.
      if (p[i].revents & (POLLIN | POLLERR | POLLHUP)) return i;
    }
    return -2;
  }
}

}  // namespace zv::platform
