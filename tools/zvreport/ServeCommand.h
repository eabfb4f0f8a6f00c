// `zvreport serve`: a headless station that serves its archive to other stations (external
// access on) and reads the remote sites of "report.dat", so it relays them too. Runs until
// SIGINT or SIGTERM, then shuts down cleanly. Command-line overrides are not written back.
#pragma once

#include <string>

namespace zv::tool {

struct ServeOptions {
  std::string archive = "archive";
  int port = -1;     // -1: the access port of "report.dat" (3000 without one)
  std::string name;  // empty: the local name of "report.dat" ("Local" without one)
  int maxConnections = 64;  // connections served at once
  std::string http;         // ADDRESS:PORT of the web viewer beside the report protocol; empty: none
  std::string tokenFile;    // the web viewer's bearer token (required beyond loopback)
};

int RunServe(const ServeOptions& options);

}  // namespace zv::tool
