// How the long-running commands (serve, web) stop: SIGINT and SIGTERM are blocked before any
// thread starts, so every thread inherits the mask and none is interrupted, and the command's
// main thread then waits for one of them. Called on the command's main thread.
#pragma once

#include <signal.h>

#include <cstdio>

namespace zv::tool {

// Blocks SIGINT and SIGTERM on the calling thread (and so on every thread it starts after).
sigset_t BlockStopSignals();
// Waits for one of them and prints "Stopping (SIGINT)" or "Stopping (SIGTERM)" on `out` (a
// command whose stdout is its data prints it on stderr).
void WaitForStopSignal(const sigset_t& signals, FILE* out = stdout);

}  // namespace zv::tool
