/*
 * Resolves the running program's own link into the caller's buffer, leaving an empty string there
 * when the read fails.
 */
#include "platform/Process.h"

#include <unistd.h>

namespace zv::platform {

bool ExecutablePath(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return false;
  ssize_t n = readlink("/proc/self/exe", out, capacity);
  // readlink adds no terminator and cuts silently, so a result that fills the buffer counts as too
  // long.
  if (n <= 0 || static_cast<size_t>(n) >= capacity) {
    out[0] = '\0';
    return false;
  }
  out[n] = '\0';
  return true;
}

}  // namespace zv::platform
