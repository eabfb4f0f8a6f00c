// Runs a test inside a folder of its own: changes the working directory for the life of the
// object ("report.dat" is read and written in the current directory) and restores it.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

namespace zv::test {

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& path) {
    char previous[PATH_MAX];
    if (getcwd(previous, sizeof previous)) m_previous = previous;
    m_ok = chdir(path.c_str()) == 0;
  }
  ~ScopedCwd() {
    if (!m_previous.empty()) [[maybe_unused]] int r = chdir(m_previous.c_str());
  }
  bool Ok() const { return m_ok; }

 private:
  std::string m_previous;
  bool m_ok = false;
};

}  // namespace zv::test
