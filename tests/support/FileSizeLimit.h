// A full disk for the writes of this process: the file size limit is lowered so that a write
// past `bytes` fails with EFBIG (SIGXFSZ ignored meanwhile, so the write returns an error
// instead of ending the process). Restores both when it goes. Only while no other thread of the
// test writes files.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

namespace zv::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &m_saved));
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(0, sigaction(SIGXFSZ, &ignore, &m_savedAction));
    rlimit lowered = m_saved;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &lowered));
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    sigaction(SIGXFSZ, &m_savedAction, nullptr);
  }

 private:
  rlimit m_saved{};
  struct sigaction m_savedAction{};
};

}  // namespace zv::test
