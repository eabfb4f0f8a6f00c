// Points the process-wide logger at a temporary log file for the life of the object, at the
// given level, so a test can read the lines it produced. Restores the quiet test setup at
// destruction. One at a time; not for use while other threads log.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zv::test {

class LogCapture {
 public:
  explicit LogCapture(int level = 12, int flags = 1);
  ~LogCapture();

  // The lines written so far, without their line ends.
  std::vector<std::string> Lines() const;
  // True when some line contains all of the given texts.
  bool Contains(const std::string& function, const std::string& message = "") const;
  // The number of lines containing text.
  int Count(const std::string& text) const;
  const std::string& LogPath() const { return m_log; }
  const std::string& IniPath() const { return m_ini; }

 private:
  TempDir m_dir;
  std::string m_ini;
  std::string m_log;
};

// The quiet setup every test binary starts with: errors only, to a file in a temporary
// folder, nothing on stdout.
void InitQuietLogger();

}  // namespace zv::test
