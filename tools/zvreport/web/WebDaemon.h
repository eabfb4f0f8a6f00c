// The web viewer's HTTP daemon (GNU libmicrohttpd): one listening socket, accepted by the
// daemon's polling thread, and a thread of its own for each connection (so a request that
// reads for long holds up no other connection, and a connection waiting for a free reader
// has its request whole already), optionally over TLS, and the bounds a hostile client meets:
//   - request line and headers: at most kHeaderBytes of connection memory; beyond, the daemon
//     itself answers 414 or 431 and closes without reading on;
//   - bodies: the handler's Screen sees every request before its body, and a refusal there
//     ends the request unread (WebHandler);
//   - connections: at most maxConnections in all and maxPerAddress from one client address, a
//     peer outside the allowed ranges not at all; one beyond is closed at once;
//   - time: a request must arrive whole within kRequestTime (WebConnections), a connection
//     idle for kKeepAliveIdle is closed.
// Every reply the handler gives is counted by its status in the process's CZvMetrics.
// Owned by the web server, which keeps the handler alive longer; Start and Stop on the owner's
// thread. The handler and WebConnections are called on the connection threads.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "WebAccess.h"
#include "WebConnections.h"
#include "WebHandler.h"
#include "net/ZvPeerFilter.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace zv::tool::web {

struct WebDaemonOptions {
  ListenAddress address;
  int maxConnections = 64;
  int maxPerAddress = 8;
  CZvPeerFilter allow;  // IPv4 ranges; an IPv6 peer only as an IPv4-mapped address in one
  std::string tlsCert;  // PEM; both empty: plain HTTP
  std::string tlsKey;
  bool Tls() const { return !tlsCert.empty(); }
};

class WebDaemon {
 public:
  // How many requests read at once (the readers the server lends its requests).
  static constexpr int kReaders = 4;
  // Connections the daemon accepts beyond maxConnections, only to close them at once.
  static constexpr int kSpare = 4;
  static constexpr size_t kHeaderBytes = 16 * 1024;
  static constexpr std::chrono::seconds kRequestTime{10};
  static constexpr std::chrono::seconds kKeepAliveIdle{30};

  // What one request being read may hold open besides its connection: the temporary files an
  // answer is made in (an export's zip and the files its entries are written to).
  static constexpr int kAnswerDescriptors = 8;
  // The most descriptors a daemon for maxConnections holds: each connection and the file its
  // answer may be sent from (an export's zip, a long search page), the few connections beyond
  // the limit that are accepted only to be closed, the answers being made by the kReaders
  // readers, its listening socket and its wake-up descriptors.
  static int Descriptors(int maxConnections) {
    return 2 * maxConnections + kSpare + kReaders * kAnswerDescriptors + 4;
  }

  WebDaemon(WebHandler& handler, WebDaemonOptions options);
  ~WebDaemon();
  WebDaemon(const WebDaemon&) = delete;
  WebDaemon& operator=(const WebDaemon&) = delete;

  // Binds, listens and starts the workers; the port bound (the free one chosen for port 0),
  // or 0 with one error line printed.
  int Start();
  void Stop();

 private:
  bool Admits(const sockaddr* address) const;
  bool Serve(MHD_Connection* connection, const char* url, const char* method,
             size_t* uploadSize, void** context);

  WebHandler& m_handler;
  const WebDaemonOptions m_options;
  WebConnections m_connections;
  MHD_Daemon* m_daemon = nullptr;
};

}  // namespace zv::tool::web
