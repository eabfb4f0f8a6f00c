// `zvreport serve`: a headless station that serves its archive to other stations (external
// access on) and reads the remote sites of "report.dat", so it relays them too. Runs until
// SIGINT or SIGTERM, then shuts down cleanly. It listens on every interface unless --bind
// names one address, and accepts peers from the --allow ranges only when any are given. Command-line overrides are not written back.
// With --http the web viewer listens beside the report port under the same bounds
// (--max-connections, --max-per-address, --allow), its connections limited further so that
// they never take the descriptors the station needs (web/DescriptorBudget.h). With --mqtt it
// publishes the new events of its sites to an MQTT broker (MqttFeed.h).
#pragma once

#include <string>
#include <vector>

namespace zv::tool {

struct ServeOptions {
  std::string archive = "archive";
  int port = -1;     // -1: the access port of "report.dat" (3000 without one)
  std::string name;  // empty: the local name of "report.dat" ("Local" without one)
  int maxConnections = 64;  // connections served at once
  int maxPerAddress = 8;    // connections from one client address; 0: no such bound
  int maxDays = -1;     // -1: keep everything
  std::string maxSize;  // SIZE; empty: no bound
  std::string minFree;  // SIZE; empty: no bound
  std::string bind;                // dotted IPv4 address; empty: every interface
  std::vector<std::string> allow;  // a.b.c.d/n ranges peers may come from; empty: any
  std::string http;         // ADDRESS:PORT of the web viewer beside the report protocol; empty: none
  std::string tokenFile;    // the web viewer's bearer token (required beyond loopback)
  std::string tlsCert;      // the web viewer's TLS certificate and key (PEM); both or neither
  std::string tlsKey;
  // With mqtt, each new event of the mqtt sites goes to an MQTT broker (doc/mqtt.md).
  std::string mqtt;                    // HOST[:PORT] of the broker (1883); empty: none
  std::vector<std::string> mqttSites;  // site paths; empty: the station's own site
  std::string mqttPrefix;              // the topics' prefix; empty: zvreport/<station name>
  std::string mqttUser;                // empty: no user name
  std::string mqttPasswordFile;        // the password, a private file's first line
  std::string mqttCaFile;              // TLS to the broker, checked against this CA (PEM)
  int mqttQueue = 10000;               // messages kept while the broker is away
};

// For the command line: an error text for a bad --allow range, empty when it is good.
std::string CheckAllowRange(const std::string& cidr);

int RunServe(const ServeOptions& options);

}  // namespace zv::tool
