// The web viewer's server: answers the page (/, /app.js, /app.css), the read endpoints
// (/api/...) of WebApi and the station's /healthz and /metrics (WebHealth) from a table of
// paths, through the HTTP daemon (WebDaemon). Every
// answer, refusals included, carries nosniff, the page's Content-Security-Policy (no framing),
// Referrer-Policy and Cross-Origin-Resource-Policy; what a request must pass first is
// WebRequestChecks'. Owned by the command that starts it (web, serve), which keeps the station
// alive longer; Start and Stop on that command's thread, the answers on the daemon's workers
// (each request borrows one of WebApi's readers).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebApi.h"
#include "WebDaemon.h"
#include "WebHandler.h"
#include "WebHealth.h"
#include "WebRequestChecks.h"

namespace zv::tool::web {

class WebServer : private WebHandler {
 public:
  // station: the sites the viewer reads (its readers are linked here, on the caller's
  // thread); timeout: how long a read waits for data still being fetched from a remote site;
  // token: empty for none (loopback only; PrepareListen enforces that).
  WebServer(read::StationSites& station, std::chrono::milliseconds timeout, std::string token,
            WebDaemonOptions options);
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // The port bound (the free one chosen for port 0), or 0 with one error line printed.
  int Start() { return m_daemon.Start(); }
  void Stop() {
    m_api.StopStreams();  // a stream waiting for events ends, so that its worker does
    m_daemon.Stop();
  }

 private:
  // A path answered by its handler; a prefix route ("/api/") answers every path below it,
  // the handler given the rest.
  struct Route {
    std::string path;
    bool prefix;
    std::function<WebReply(const WebRequest&, std::string_view rest)> answer;
  };

  std::optional<WebReply> Screen(const WebRequest& request) override;
  WebReply Answer(const WebRequest& request) override;
  WebReply Failed() override;

  WebApi m_api;
  WebHealth m_health;
  const WebRequestChecks m_checks;
  std::vector<Route> m_routes;
  WebDaemon m_daemon;  // last: stopped before the rest goes
};

}  // namespace zv::tool::web
