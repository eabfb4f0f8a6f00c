// Calls in tests that open a FIFO and must not wait for its other end: the call runs on a thread
// of its own, and a call still blocked after a generous deadline fails the test instead of
// hanging it (the FIFO is then opened for reading and writing for a moment, which lets a call
// waiting for either end go).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace zv::test {

template <class Call>
auto CallNotBlockedByFifo(Call call, const std::string& fifo) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the call blocked on the FIFO " << fifo;
    const int both = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (both >= 0) close(both);
  }
  return done.get();
}

}  // namespace zv::test
