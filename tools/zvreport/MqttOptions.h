// serve's MQTT options (--mqtt, --mqtt-prefix, --mqtt-user, --mqtt-password-file,
// --mqtt-ca-file, --mqtt-queue) made into the publisher's settings, checked before anything
// starts. Main thread.
#pragma once

#include <string>

#include "ServeCommand.h"
#include "mqtt/MqttPublisher.h"

namespace zv::tool {

// For the command line: an error text for a --mqtt that is not HOST[:PORT] (HOST, HOST:PORT,
// [IPV6] or [IPV6]:PORT, the port 1 to 65535), empty when it is good.
std::string CheckMqttBroker(const std::string& text);

// The publisher's settings from serve's options, before the station opens: 0, or kExitUsage
// with one line printed (a bad HOST[:PORT] or prefix, a password file that is unreadable,
// readable by others or empty, a password file without a user). The prefix is left empty
// when none was given: the station's name makes it (mqtt::DefaultPrefix).
int PrepareMqtt(const ServeOptions& options, mqtt::MqttSettings* settings);

}  // namespace zv::tool
