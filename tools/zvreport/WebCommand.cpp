#include "WebCommand.h"

#include <signal.h>

#include <cstdio>

#include "ReadCommands.h"
#include "ReadStation.h"
#include "web/WebServer.h"

namespace zv::tool {

int RunWeb(const WebOptions& options) {
  web::ListenAddress address;
  std::string token;
  if (int refused = web::PrepareListen(options.listen, options.tokenFile, &address, &token))
    return refused;
  // SIGINT and SIGTERM are taken by sigwait below; blocked before any thread starts, so that
  // every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ReadStation station(std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000)));
  if (!station.Open(options.archive)) return kExitError;
  web::WebServer server(station, token);
  const int port = server.Start(address);
  if (port == 0) return kExitError;
  const bool v6 = address.host.find(':') != std::string::npos;
  printf("Web viewer of %s on http://%s%s%s:%d/%s; Ctrl-C stops.\n", options.archive.c_str(),
         v6 ? "[" : "", address.host.c_str(), v6 ? "]" : "", port,
         token.empty() ? "" : " (bearer token required)");
  fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  printf("Stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
  server.Stop();
  return 0;
}

}  // namespace zv::tool
