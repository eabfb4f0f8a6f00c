/*
 * Runs the web viewer from start to stop on one thread: it checks the listen options, opens the
 * station, starts the server and sleeps until a stop signal. A step that fails returns its exit
 * code before the next begins.
 */
#include "WebCommand.h"

#include <chrono>
#include <cstdio>

#include "OpenStation.h"
#include "ReadCommands.h"
#include "StopSignals.h"
#include "web/DescriptorBudget.h"
#include "web/WebServer.h"

namespace zv::tool {

int RunWeb(const WebOptions& options) {
  web::WebDaemonOptions daemon;
  std::string token;
  if (int refused = web::PrepareListen(options.http, &daemon, &token)) return refused;
  const sigset_t stopSignals = BlockStopSignals();

  const std::chrono::milliseconds timeout(static_cast<long long>(options.timeoutSeconds * 1000));
  ReadStation station(timeout);
  if (!OpenStation(station, options.archive)) return kExitError;
  daemon.maxConnections =
      web::FitWebConnections(daemon.maxConnections, 0, station.RemoteSiteCount());
  if (daemon.maxConnections == 0) return kExitUsage;
  // Copied now because daemon is moved into the server below, and the printed URL still needs both
  // values.
  const web::ListenAddress address = daemon.address;
  const bool tls = daemon.Tls();
  web::WebServer server(station, timeout, token, std::move(daemon));
  const int port = server.Start();
  if (port == 0) return kExitError;
  printf("Web viewer of %s on %s%s; Ctrl-C stops.\n", options.archive.c_str(),
         web::ViewerUrl(address, port, tls).c_str(),
         token.empty() ? "" : " (bearer token required)");
  // Output to a pipe is buffered in full, so without this a script would wait for the port in
  // vain.
  fflush(stdout);

  WaitForStopSignal(stopSignals);
  server.Stop();
  return 0;
}

}  // namespace zv::tool
