/*
 * Declares the options of serve and ties each to a field of ServeOptions, then registers the
 * command that runs it. The same declarations serve the configuration file: its keys are looked up
 * among the long names, and its values go through the same conversions and checks. Renaming an
 * option therefore renames a key, and the default named in a help text is also what the
 * configuration check prints. Command-line values are stored first, the file fills what they left
 * unset, and RunServe starts last.
 */
#include "ServeCommandLine.h"

#include <limits>
#include <memory>

#include "MqttOptions.h"
#include "RetentionCommands.h"
#include "ServeConfigFile.h"

namespace zv::tool {

void AddTlsOptions(CLI::App* command, std::string* cert, std::string* key) {
  // CLI11 keeps a reference to the string and writes it during parsing, so cert and key must
  // outlive the command.
  command->add_option("--tls-cert", *cert,
                      "The web viewer's TLS certificate (PEM; with --tls-key: HTTPS)");
  command->add_option("--tls-key", *key, "The private key of --tls-cert (PEM)");
}

void AddServeOptions(CLI::App* command, ServeOptions* serve) {
  // capture_default_str records the value the field holds at this moment, so the defaults in
  // ServeOptions must be in place before this function is called.
  command->add_option("--archive", serve->archive, "The station's archive folder")
      ->capture_default_str();
  // The field's -1 is a marker and not captured as a default. For such options DefaultOf cuts the
  // text from "default: " up to the next closing parenthesis out of the help, here "default: the
  // access port of report.dat, else 3000"; keep that form when rewording.
  command->add_option("--port", serve->port,
                      "Listening port (default: the access port of report.dat, else 3000)")
      ->check(CLI::Range(0, 65535));
  command->add_option("--bind", serve->bind,
                      "Listen on this IPv4 address only (default: every interface)")
      ->check(CLI::ValidIPV4);
  // Bound to a vector, so it can be repeated, and one line of the configuration file may list
  // several ranges separated by commas or blanks. The check sees one range at a time.
  command->add_option("--allow", serve->allow,
                      "Accept peers from this IPv4 range a.b.c.d/n only (repeatable; "
                      "default: any peer)")
      ->check(CLI::Validator(CheckAllowRange, "CIDR", "CIDR"));
  command->add_option("--name", serve->name,
                      "Name of this station's own site (default: from report.dat, else Local)");
  command->add_option("--max-connections", serve->maxConnections,
                      "Most reading stations served at once; one more is closed at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  // Starts at 0, unlike --max-connections, because 0 means no bound per address.
  command->add_option("--max-per-address", serve->maxPerAddress,
                      "Most connections from one client address, on each listener; one "
                      "more is closed at once")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  // The marker -1 can't be typed: leaving the option out is the way to have no bound, while 0 is a
  // real bound.
  command->add_option("--max-days", serve->maxDays,
                      "Days of history to keep (default: no bound)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  // Kept as text and parsed again in ApplyRetention; the check here means that a given size has
  // already been accepted by the time it is used.
  command->add_option("--max-size", serve->maxSize,
                      "The most the archive may hold (SIZE; default: no bound)")
      ->check(SizeValidator());
  command->add_option("--min-free", serve->minFree,
                      "The least free space to leave on the archive's disk (SIZE; default: no "
                      "bound)")
      ->check(SizeValidator());
  // No check at parsing; RunServe hands the text to web::PrepareListen, which can refuse it.
  command->add_option("--http", serve->http,
                      "Also serve the web viewer on ADDRESS:PORT (e.g. 127.0.0.1:8080; "
                      "default: none)");
  command->add_option("--token-file", serve->tokenFile,
                      "File holding the web viewer's bearer token (needed beyond loopback)");
  AddTlsOptions(command, &serve->tlsCert, &serve->tlsKey);
  command->add_option("--mqtt", serve->mqtt,
                      "Publish each new event to the MQTT broker at HOST[:PORT] (port 1883 "
                      "by default; default: none)")
      ->check(CLI::Validator(CheckMqttBroker, "HOST[:PORT]", "HOST[:PORT]"));
  command->add_option("--mqtt-site", serve->mqttSites,
                      "A site whose events are published (repeatable; default: the station's "
                      "own site)");
  command->add_option("--mqtt-prefix", serve->mqttPrefix,
                      "The MQTT topics' prefix (default: zvreport/<station name>)");
  command->add_option("--mqtt-user", serve->mqttUser, "The user name at the MQTT broker");
  command->add_option("--mqtt-password-file", serve->mqttPasswordFile,
                      "File holding the MQTT user's password (its first line; mode 600)");
  command->add_option("--mqtt-ca-file", serve->mqttCaFile,
                      "Connect to the MQTT broker over TLS, its certificate checked against "
                      "this CA (PEM)");
  command->add_option("--mqtt-queue", serve->mqttQueue,
                      "The most MQTT messages kept while the broker is away; the oldest go first")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000000));
}

void AddServeCommand(CLI::App* app, int* exitCode) {
  // Shared pointers, because this function returns before the command line is parsed: the options
  // point into these objects, and the callback's copies keep them alive as long as the command
  // holds it.
  auto serve = std::make_shared<ServeOptions>();
  auto config = std::make_shared<std::string>();
  auto* command = app->add_subcommand(
      "serve", "Serve the archive to other stations and relay the remote sites of report.dat");
  AddServeOptions(command, serve.get());
  // Added here and not in AddServeOptions, since it is no setting: a file can't name another file,
  // and Settings skips it by name.
  command->add_option("--config", *config,
                      "Read these settings from an INI file (section [serve], keys named as "
                      "the long options); options given here override it")
      ->type_name("FILE");
  // Runs once the command line has been parsed, so ApplyConfigFile can tell which options were
  // given. With --port 4000 and port = 5000 in the file, the station uses 4000.
  command->callback([=] {
    if (!config->empty()) {
      *exitCode = ApplyConfigFile(command, *config, nullptr);
      // The exit code is already set and the reason printed, so serve does not start on a refused
      // file.
      if (*exitCode != 0) return;
    }
    *exitCode = RunServe(*serve);
  });
}

}  // namespace zv::tool
