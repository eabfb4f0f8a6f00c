// The web listener as the command line gives it (`web`, `serve --http`), checked before the
// station opens: the address parses; one beyond loopback has a token file (and, without TLS,
// starts with a warning that the token travels in clear); the token file is private and its
// token long enough; the TLS certificate and key are given together, readable and usable.
// Pure but for the files read and the lines printed; the command's main thread.
#pragma once

#include <string>
#include <vector>

#include "WebAccess.h"
#include "WebDaemon.h"

namespace zv::tool::web {

struct WebListenArgs {
  std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT
  std::string tokenFile;  // empty: none
  std::string tlsCert;    // PEM files; both or neither
  std::string tlsKey;
  std::vector<std::string> allow;  // a.b.c.d/n ranges (checked by the command line)
  int maxConnections = 64;
  int maxPerAddress = 8;
};

// Returns the exit code to give up with (2) and prints why, or 0 with *options and *token
// filled.
int PrepareListen(const WebListenArgs& args, WebDaemonOptions* options, std::string* token);

// "http://127.0.0.1:8080/", "https://[::1]:8443/".
std::string ViewerUrl(const ListenAddress& address, int port, bool tls);

}  // namespace zv::tool::web
