// `zvreport web`: the web viewer over every site the station reads. Opens the station
// read-only (as the read commands do), serves the page and the JSON endpoints until SIGINT or
// SIGTERM, then shuts down cleanly.
#pragma once

#include <string>

#include "web/WebListen.h"

namespace zv::tool {

struct WebOptions {
  std::string archive = "archive";
  web::WebListenArgs http;  // listen: port 0 picks any free port, printed
  double timeoutSeconds = 10;
};

int RunWeb(const WebOptions& options);

}  // namespace zv::tool
