/*
 * Runs the station as a server until a stop signal: it prepares the web and MQTT settings, blocks
 * the signals, opens the station with the command line's overrides, applies the limits and
 * retention, then starts the optional web viewer and MQTT feed on top of it. Both of these use the
 * same station, so they are stopped first and the station is destroyed last. The order matters,
 * because settings that can be refused are checked before anything is opened, and values such as
 * the local name and the number of remote sites are read from the open station.
 */
#include "ServeCommand.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MqttFeed.h"
#include "MqttOptions.h"
#include "mqtt/MqttTopics.h"
#include "ReadCommands.h"
#include "RetentionCommands.h"
#include "ServeStation.h"
#include "StopSignals.h"
#include "TextOutput.h"
#include "net/ZvPeerFilter.h"
#include "platform/Clock.h"
#include "web/DescriptorBudget.h"
#include "web/WebListen.h"
#include "web/WebServer.h"

namespace zv::tool {

namespace {

// How long the web viewer's reads wait for data still being fetched from a remote site.
constexpr std::chrono::seconds kViewerTimeout{10};

// The bounds of the command line: pruning by age once now, then by the station's own runs;
// the bounds by space from then on (their first run follows at once).
void ApplyRetention(const ServeOptions& options, CZvReportProvider* archive) {
  long long maxBytes = 0;
  long long minFree = 0;
  // 0 days is a bound as well; only a negative value means that none was given.
  if (options.maxDays >= 0) {
    archive->SetMaxStoreTime(options.maxDays);
    archive->Prune(zv::platform::LocalTime());
  }
  // ParseSize returns false for an empty text, so an option left out sets no bound.
  if (ParseSize(options.maxSize, &maxBytes)) archive->SetMaxStoreSize(maxBytes);
  if (ParseSize(options.minFree, &minFree)) archive->SetMinFreeSpace(minFree);
}

}  // namespace

std::string CheckAllowRange(const std::string& cidr) {
  // The filter is a throwaway, used only for its parser; an empty return is how a CLI11 check
  // reports success.
  CZvPeerFilter filter;
  return filter.Add(cidr) ? "" : "must be an IPv4 range a.b.c.d/n (n 0 to 32), not '" + cidr + "'";
}

int RunServe(const ServeOptions& options) {
  web::WebDaemonOptions http;
  std::string token;
  if (!options.http.empty()) {
    const web::WebListenArgs args{options.http,  options.tokenFile,      options.tlsCert,
                                  options.tlsKey, options.allow,          options.maxConnections,
                                  options.maxPerAddress};
    // A nonzero result is the exit code to return; otherwise http and token are filled for the
    // viewer started further down.
    if (int refused = web::PrepareListen(args, &http, &token)) return refused;
  }
  mqtt::MqttSettings mqttSettings;
  if (!options.mqtt.empty())
    if (int refused = PrepareMqtt(options, &mqttSettings)) return refused;
  // Must come before any thread is started: new threads inherit the signal mask, so SIGINT and
  // SIGTERM stay pending for WaitForStopSignal instead of ending the process in some other thread.
  const sigset_t stopSignals = BlockStopSignals();

  StationOverrides overrides;
  overrides.port = options.port;
  overrides.name = options.name;
  overrides.bind = options.bind;
  // Each range went through CheckAllowRange when the option was parsed, so the result of Add is
  // not looked at here.
  for (const std::string& range : options.allow) overrides.allow.Add(range);
  ServeStation station;
  if (!station.Open(options.archive, overrides)) return 1;
  CZvReportStorage& storage = station.Storage();
  storage.GetRemoteClient().SetMaxConnections(options.maxConnections);
  storage.GetRemoteClient().SetMaxPerAddress(options.maxPerAddress);
  // One line per pruning run, for the journal under systemd.
  storage.GetArchive().SetPruneReport([](int sessions, long long bytes) {
    fprintf(stderr, "zvreport: pruned %d session%s, freed %s\n", sessions,
            sessions == 1 ? "" : "s", HumanBytes(bytes).c_str());
  });
  // Comes after SetPruneReport so that the pruning runs started here are reported too.
  ApplyRetention(options, &storage.GetArchive());
  // The port actually in use, read back from the listener, since --port accepts 0 and may also be
  // left to report.dat; 0 here means that nothing is listening.
  const unsigned port = storage.GetRemoteClient().GetLocalPort();
  if (port == 0) {
    fprintf(stderr, "zvreport: cannot listen on port %d: %s\n",
            storage.GetSiteList().GetAccessPort() & 0xFFFF,
            strerror(storage.GetRemoteClient().GetLastError()));
    return 1;
  }
  if (!options.http.empty()) {
    // Done only now because the share left for the viewer depends on the number of remote sites,
    // known once the station is open.
    http.maxConnections = web::FitWebConnections(http.maxConnections, options.maxConnections,
                                                  storage.GetRemoteSiteCount());
    if (http.maxConnections == 0) return kExitUsage;
  }
  std::string peers = "any peer";
  // Ranges A and B give "peers in A, B"; with no range the text stays "any peer".
  for (size_t i = 0; i < options.allow.size(); ++i)
    peers = (i == 0 ? "peers in " : peers + ", ") + options.allow[i];
  // One line: scripts read the port from "on port N;".
  printf("Serving %s as site \"%s\" on port %u; on %s, from %s%s; reading %d remote site(s). "
         "Ctrl-C stops.\n",
         options.archive.c_str(), storage.GetSiteList().GetLocalName(), port,
         options.bind.empty() ? "every interface" : options.bind.c_str(), peers.c_str(),
         station.ConfiguredAccess() ? ""
                                    : "; report.dat has external access off, served as asked",
         storage.GetRemoteSiteCount());
  // The web viewer's readers read through the serving station's own sites.
  std::unique_ptr<web::WebServer> viewer;
  if (!options.http.empty()) {
    // Copied before http is moved into the server, as the URL printed below still needs them.
    const web::ListenAddress address = http.address;
    const bool tls = http.Tls();
    viewer = std::make_unique<web::WebServer>(station, kViewerTimeout, token, std::move(http));
    const int httpPort = viewer->Start();
    // An early return here or below destroys the locals in reverse order, feed and viewer before
    // the station they refer to.
    if (httpPort == 0) return 1;
    printf("Web viewer on %s\n", web::ViewerUrl(address, httpPort, tls).c_str());
  }
  std::unique_ptr<MqttFeed> feed;
  if (!options.mqtt.empty()) {
    mqtt::MqttSettings settings = std::move(mqttSettings);
    // The default prefix comes from the station's local name, which --name or report.dat decides,
    // so it can't be filled in before the station is open.
    if (settings.prefix.empty())
      settings.prefix = mqtt::DefaultPrefix(storage.GetSiteList().GetLocalName());
    const std::vector<std::string> sites =
        options.mqttSites.empty() ? std::vector<std::string>{storage.GetSiteList().GetLocalName()}
                                  : options.mqttSites;
    std::string listed;
    for (const std::string& site : sites) listed += (listed.empty() ? "" : ", ") + site;
    // Taken before settings is moved into the feed, for the message printed after the start.
    const std::string where = settings.host + ":" + std::to_string(settings.port);
    const std::string prefix = settings.prefix;
    feed = std::make_unique<MqttFeed>(station, options.archive, sites, std::move(settings));
    if (!feed->Start()) return 1;
    printf("Publishing the new events of %s to the MQTT broker %s under %s/\n", listed.c_str(),
           where.c_str(), prefix.c_str());
  }
  // Piped stdout is fully buffered, and the next call blocks until the end of the run; without the
  // flush a script waiting for the port would read nothing.
  fflush(stdout);

  WaitForStopSignal(stopSignals);
  // Viewer and feed stop while the station they read through is still whole.
  if (viewer) viewer->Stop();
  if (feed) feed->Stop();
  return 0;  // the station shuts down as it goes out of scope
}

}  // namespace zv::tool
