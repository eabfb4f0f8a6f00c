// Sets (or unsets) an environment variable for one test and puts the old value back. Tests
// that use it run no other thread that reads the environment meanwhile.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zv::test {

class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : EnvGuard(name) {
    setenv(name, value.c_str(), 1);
  }
  // Unsets the variable.
  explicit EnvGuard(const char* name) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old;
    unsetenv(name);
  }
  ~EnvGuard() {
    if (m_old) setenv(m_name, m_old->c_str(), 1);
    else unsetenv(m_name);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace zv::test
