// The HTTP side of the web viewer: serves the page (/, /app.js, /app.css) and the read
// endpoints (/api/...) of WebApi on one listening socket, on cpp-httplib's worker threads.
// Every answer carries nosniff and a Content-Security-Policy; with a token, every /api request
// must carry it as "Authorization: Bearer". Owned by the command that starts it (web, serve),
// which keeps the station alive longer; Start and Stop on that command's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "WebAccess.h"
#include "WebApi.h"

namespace httplib {
class Server;
}

namespace zv::tool::web {

class WebServer {
 public:
  // token: empty for none (loopback only; the caller enforces that).
  WebServer(ReadStation& station, std::string token);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; the port bound (the free one chosen for port 0), or 0 with one
  // error line printed when the address cannot be bound.
  int Start(const ListenAddress& address);
  void Stop();

 private:
  void Route();

  WebApi m_api;
  const std::string m_token;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
};

// The checks before listening: the address parses, and one that is not loopback has a token
// file. Returns the exit code to give up with (2) and prints why, or 0 with *address and
// *token filled.
int PrepareListen(const std::string& listen, const std::string& tokenFile,
                  ListenAddress* address, std::string* token);

}  // namespace zv::tool::web
