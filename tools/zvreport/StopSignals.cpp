#include "StopSignals.h"

#include <pthread.h>

#include <cstdio>

namespace zv::tool {

sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void WaitForStopSignal(const sigset_t& signals, FILE* out) {
  int signal = 0;
  sigwait(&signals, &signal);
  fprintf(out, "Stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
}

}  // namespace zv::tool
