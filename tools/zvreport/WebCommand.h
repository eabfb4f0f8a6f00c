// `zvreport web`: the web viewer over every site the station reads. Opens the station
// read-only (as the read commands do), serves the page and the JSON endpoints until SIGINT or
// SIGTERM, then shuts down cleanly.
#pragma once

#include <string>

namespace zv::tool {

struct WebOptions {
  std::string archive = "archive";
  std::string listen = "127.0.0.1:8080";  // port 0: any free port, printed
  std::string tokenFile;  // required for an address beyond loopback
  double timeoutSeconds = 10;
};

int RunWeb(const WebOptions& options);

}  // namespace zv::tool
