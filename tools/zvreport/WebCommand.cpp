#include "WebCommand.h"

#include <cstdio>

#include "ReadCommands.h"
#include "ReadStation.h"
#include "StopSignals.h"
#include "web/WebServer.h"

namespace zv::tool {

int RunWeb(const WebOptions& options) {
  web::ListenAddress address;
  std::string token;
  if (int refused = web::PrepareListen(options.listen, options.tokenFile, &address, &token))
    return refused;
  const sigset_t stopSignals = BlockStopSignals();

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

  WaitForStopSignal(stopSignals);
  server.Stop();
  return 0;
}

}  // namespace zv::tool
