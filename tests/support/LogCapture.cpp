/*
 * Switches the process-wide logger by writing a small INI and initialising the logger from it, for
 * a capture as for the quiet setup. Contains and Count go through Lines, which rereads the log
 * file at each call, so nothing is cached.
 */
#include "support/LogCapture.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "foundation/ZvLogger.h"

namespace zv::test {

LogCapture::LogCapture(int level, int flags) {
  m_ini = m_dir / "capture.ini";
  m_log = m_dir / "capture.log";
  WriteFile(m_ini, "[LOGGER]\nFLAGS=" + std::to_string(flags) + "\nLEVEL=" +
                       std::to_string(level) + "\nFILE=" + m_log + "\n");
  CZvLogger::ResetForTest();
  CZvLogger::Init(m_ini.c_str());
}

// Runs before the members are destroyed, so the logger is re-initialised while m_dir still exists.
LogCapture::~LogCapture() { InitQuietLogger(); }

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(m_log));
  std::string line;
  while (std::getline(in, line)) {
    // getline drops only the \n, so a \r\n ending would leave its \r.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool LogCapture::Contains(const std::string& function, const std::string& message) const {
  for (const std::string& line : Lines()) {
    // The space and colon make the name match whole: "Load" does not match " Reload: ".
    if (line.find(" " + function + ": ") != std::string::npos &&
        line.find(message) != std::string::npos)
      return true;
  }
  return false;
}

int LogCapture::Count(const std::string& text) const {
  int n = 0;
  // Adds 0 or 1, so a line holding text twice counts once.
  for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
  return n;
}

void InitQuietLogger() {
  // Test processes share one log in the test output folder; each writes its own INI.
  static const std::string dir = [] {
    // Read on the first call only; later changes to the variable have no effect.
    const char* out = getenv("ZV_TEST_OUTPUT");
    std::string d = out ? out : std::filesystem::temp_directory_path().string();
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    return d;
  }();
  const std::string ini = dir + "/quiet-" + std::to_string(getpid()) + ".ini";
  WriteFile(ini, "[LOGGER]\nFLAGS=1\nLEVEL=0\nFILE=" + dir + "/tests.log\n");
  CZvLogger::ResetForTest();
  CZvLogger::Init(ini.c_str());
  std::remove(ini.c_str());  // read once; not needed afterwards
}

}  // namespace zv::test
