// Facts about the running process. Stateless; callable from any thread.
#pragma once

#include <cstddef>

namespace zv::platform {

// Writes the full path of the running executable (/proc/self/exe) into out.
// Returns false when it cannot be read or does not fit in capacity bytes.
bool ExecutablePath(char* out, size_t capacity);

}  // namespace zv::platform
