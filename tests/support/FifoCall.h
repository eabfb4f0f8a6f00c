// Calls in tests that open a FIFO and must not wait for its writer: the call runs on a thread
// of its own, and a call still blocked after a generous deadline fails the test instead of
// hanging it (the FIFO then gets a writer for a moment, which lets the call go).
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
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (writer >= 0) close(writer);
  }
  return done.get();
}

}  // namespace zv::test
