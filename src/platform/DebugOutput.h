// The diagnostic channel a debugger or system log watcher reads: syslog at LOG_DEBUG.
// Callable from any thread.
#pragma once

namespace zv::platform {

void DebugOutput(const char* text);

}  // namespace zv::platform
