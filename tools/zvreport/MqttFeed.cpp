/*
 * Joins an event watch to an MQTT publisher, with a reader of its own for pictures. Start links
 * the reader, then starts the publisher and last the watch, so both are ready when OnEvent is
 * first called. Stop ends the watch before the publisher, since the watch's callback uses it.
 */
#include "MqttFeed.h"

#include <cstdio>

#include "JsonOutput.h"
#include "mqtt/MqttTopics.h"
#include "read/EventWatch.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::tool {
namespace {

// How long the watch's picture read waits for a remote site's answer.
constexpr std::chrono::seconds kPictureTimeout{10};

}  // namespace

// Members are initialised in the order the class declares them: m_prefix must stay declared before
// m_publisher, which moves settings away.
MqttFeed::MqttFeed(read::StationSites& station, std::string archive, std::vector<std::string> sites,
                   mqtt::MqttSettings settings)
    : m_station(station),
      m_archive(std::move(archive)),
      m_sites(std::move(sites)),
      m_prefix(settings.prefix),
      m_reader(station, kPictureTimeout),
      m_publisher(std::move(settings)) {}

MqttFeed::~MqttFeed() { Stop(); }

bool MqttFeed::Start() {
  if (!m_reader.Link()) {
    fprintf(stderr, "zvreport: --mqtt: cannot link a reader to the station's sites\n");
    return false;
  }
  std::string error;
  if (!m_publisher.Start(&error)) {
    fprintf(stderr, "zvreport: --mqtt: %s\n", error.c_str());
    return false;
  }
  read::WatchOptions watch;
  watch.sites = m_sites;
  watch.archive = m_archive;
  m_watch = std::make_unique<read::EventWatch>(
      m_station, std::move(watch), [this](const read::SearchHit& hit) { OnEvent(hit); },
      [](const std::string& site, bool reachable, const std::string& why) {
        if (reachable)
          fprintf(stderr, "zvreport: MQTT: the site %s is back\n", site.c_str());
        else
          fprintf(stderr, "zvreport: MQTT: the site %s is unreachable: %s\n", site.c_str(),
                  why.c_str());
      });
  if (!m_watch->Start(&error)) {
    fprintf(stderr, "zvreport: --mqtt: %s\n", error.c_str());
    m_watch.reset();
    m_publisher.Stop();
    return false;
  }
  return true;
}

void MqttFeed::Stop() {
  // m_watch is null after a failed Start or an earlier Stop; the publisher is stopped on every
  // call, also again from the destructor.
  if (m_watch) m_watch->Stop();
  m_watch.reset();
  m_publisher.Stop();
}

void MqttFeed::OnEvent(const read::SearchHit& hit) {
  const std::string& site = hit.session->site;
  m_publisher.Publish({mqtt::EventTopic(m_prefix, site), JsonLine(SearchHitJson(hit)), false});
  // The event is already queued here, so a picture that is missing or cannot be read costs only
  // the snapshot. Waiting for the site holds up the watch's next events.
  if (hit.event.imageCount == 0) return;
  CZvImageJPEG image;
  m_reader.WaitForSite(site);
  if (m_reader.Reader().Picture(site, hit.session->stamp, hit.event.images[0], &image) !=
      RESULT_DONE)
    return;
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!image.GetBuffer(&data, &size) || size == 0) return;
  m_publisher.Publish({mqtt::SnapshotTopic(m_prefix, site),
                       std::string(reinterpret_cast<const char*>(data), size), true});
}

}  // namespace zv::tool
