#include "ServeCommand.h"

#include <cstdio>
#include <memory>

#include "ReadStation.h"
#include "StopSignals.h"
#include "web/WebServer.h"

namespace zv::tool {

int RunServe(const ServeOptions& options) {
  if (options.port > 65535) return fprintf(stderr, "zvreport: --port must be 0 to 65535\n"), 1;
  web::ListenAddress httpAddress;
  std::string token;
  if (!options.http.empty())
    if (int refused = web::PrepareListen(options.http, options.tokenFile, &httpAddress, &token))
      return refused;
  const sigset_t stopSignals = BlockStopSignals();

  StationOverrides overrides;
  overrides.serve = true;
  overrides.port = options.port;
  overrides.name = options.name;
  ReadStation station(std::chrono::seconds(10));
  if (!station.Open(options.archive, overrides)) return 1;
  CZvReportStorage& storage = station.Storage();
  storage.GetRemoteClient().SetMaxConnections(options.maxConnections);
  const unsigned port = storage.GetRemoteClient().GetLocalPort();
  if (port == 0) {
    fprintf(stderr, "zvreport: cannot listen on port %d (in use?)\n",
            storage.GetSiteList().GetAccessPort() & 0xFFFF);
    return 1;
  }
  printf("Serving %s as site \"%s\" on port %u; reading %d remote site(s). Ctrl-C stops.\n",
         options.archive.c_str(), storage.GetSiteList().GetLocalName(), port,
         storage.GetRemoteSiteCount());
  // The web viewer reads through the station's own reader, which serving leaves unused.
  std::unique_ptr<web::WebServer> viewer;
  if (!options.http.empty()) {
    viewer = std::make_unique<web::WebServer>(station, token);
    const int httpPort = viewer->Start(httpAddress);
    if (httpPort == 0) return 1;
    printf("Web viewer on http://%s:%d/\n", httpAddress.host.c_str(), httpPort);
  }
  fflush(stdout);

  WaitForStopSignal(stopSignals);
  if (viewer) viewer->Stop();
  return 0;  // the station shuts down as it goes out of scope
}

}  // namespace zv::tool
