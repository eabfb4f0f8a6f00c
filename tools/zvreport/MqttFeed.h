// `serve --mqtt`: the new events of the station's MQTT sites published to a broker. An event
// watch (read::EventWatch) over the serving station hands each new event, on the watch's
// thread, to the feed, which queues its JSON line (JsonLine of SearchHitJson: the line that
// `watch --json` prints) for PREFIX/SITE/event and, when the event has pictures, its first
// picture (read there through a reader of the station's own) for PREFIX/SITE/snapshot; the
// publisher (mqtt/MqttPublisher.h) sends them on its own thread, so a broker away never holds
// up the watch, let alone the recording. Owned by the serve command on its main thread, which
// starts and stops it; the station outlives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ServeCommand.h"
#include "mqtt/MqttPublisher.h"
#include "read/StationReader.h"
#include "read/StationSites.h"

namespace zv::read {
class EventWatch;
struct SearchHit;
}  // namespace zv::read

namespace zv::tool {

class MqttFeed {
 public:
  MqttFeed(read::StationSites& station, std::string archive, std::vector<std::string> sites,
           mqtt::MqttSettings settings);
  ~MqttFeed();  // stops
  MqttFeed(const MqttFeed&) = delete;
  MqttFeed& operator=(const MqttFeed&) = delete;

  // Links the reader, starts the publisher and the watch; false with one line printed.
  bool Start();
  void Stop();

 private:
  void OnEvent(const read::SearchHit& hit);

  read::StationSites& m_station;
  const std::string m_archive;
  const std::vector<std::string> m_sites;
  const std::string m_prefix;
  read::StationReader m_reader;  // the watch's thread only, once started
  mqtt::MqttPublisher m_publisher;
  std::unique_ptr<read::EventWatch> m_watch;
};

}  // namespace zv::tool
