/*
 * Turns serve's MQTT options into publisher settings and refuses bad ones. ParseBroker is the one
 * parser behind both entry points: CheckMqttBroker uses only its verdict, while PrepareMqtt lets
 * it write host and port straight into the settings. PrepareMqtt stops at the first bad option, so
 * after a nonzero return the settings may be half filled.
 */
#include "MqttOptions.h"

#include <cstdio>
#include <cstdlib>

#include "PrivateFile.h"
#include "ReadCommands.h"
#include "mqtt/MqttTopics.h"

namespace zv::tool {
namespace {

int Refuse(const std::string& line) {
  fprintf(stderr, "zvreport: %s\n", line.c_str());
  return kExitUsage;
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; an address of several colons without brackets is
// a host alone.
bool ParseBroker(const std::string& text, std::string* host, int* port) {
  // The port is written only when the text names one, so the caller's value stands as the default;
  // host may be changed even when the result is false.
  std::string portText;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // Refuses a bracket left open and "[]". For "[::1]:1883" close is 4, the host "::1" and the
    // port text "1883".
    if (close == std::string::npos || close == 1) return false;
    *host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portText = text.substr(close + 2);
      if (portText.empty()) return false;
    }
  } else {
    const size_t colon = text.find(':');
    const bool onePort =
        colon != std::string::npos && text.find(':', colon + 1) == std::string::npos;
    *host = onePort ? text.substr(0, colon) : text;
    if (onePort) {
      portText = text.substr(colon + 1);
      if (portText.empty()) return false;
    }
  }
  if (host->empty()) return false;
  if (portText.empty()) return true;
  char* end = nullptr;
  const long value = strtol(portText.c_str(), &end, 10);
  // strtol must use up the whole text, so "18x" is refused; a number too big for long comes back
  // as LONG_MAX and fails the upper limit.
  if (*end != '\0' || portText.front() == '-' || value < 1 || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

}  // namespace

std::string CheckMqttBroker(const std::string& text) {
  std::string host;
  int port = 0;
  return ParseBroker(text, &host, &port)
             ? ""
             : "must be HOST[:PORT] with a port 1 to 65535, not '" + text + "'";
}

int PrepareMqtt(const ServeOptions& options, mqtt::MqttSettings* settings) {
  if (!ParseBroker(options.mqtt, &settings->host, &settings->port))
    return Refuse("--mqtt: " + CheckMqttBroker(options.mqtt));
  settings->prefix = options.mqttPrefix;
  const std::string bad = settings->prefix.empty() ? "" : mqtt::CheckPrefix(settings->prefix);
  if (!bad.empty()) return Refuse("--mqtt-prefix '" + settings->prefix + "' " + bad);
  settings->user = options.mqttUser;
  if (!options.mqttPasswordFile.empty()) {
    if (options.mqttUser.empty()) return Refuse("--mqtt-password-file needs --mqtt-user");
    const auto head = ReadPrivateFile(options.mqttPasswordFile, "password file");
    // ReadPrivateFile has printed the error line already, so Refuse would print a second.
    if (!head) return kExitUsage;
    // Only the first line counts, and a file without a newline is taken whole. "secret\r\n" gives
    // "secret" once the \r is dropped below.
    std::string password = head->substr(0, head->find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty())
      return Refuse("the password file '" + options.mqttPasswordFile + "' holds no password");
    settings->password = std::move(password);
  }
  settings->caFile = options.mqttCaFile;
  settings->queueBound = static_cast<size_t>(options.mqttQueue);
  return 0;
}

}  // namespace zv::tool
