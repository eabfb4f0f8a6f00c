// Publishes messages to an MQTT broker (MQTT 3.1.1 over libmosquitto) without ever making the
// publisher wait for the network: Publish only puts the message in a bounded queue
// (MqttQueue) and wakes the publisher's thread, which connects, sends the queue in order at
// QoS 1 with a window of messages in flight, and takes a message off only once the broker
// acknowledged it. A lost connection is retried at a paced rate (CZvRepeatPacer: 50 ms,
// doubling to 2 s); every attempt uses a fresh client, so the messages in flight at the loss
// are sent again (first, in their order) on the next connection, and nothing else is: at
// least once, a message whose acknowledgement the loss cut off can arrive twice. The queue
// lives in memory only; what waits in it when the publisher stops is not sent.
//
// PREFIX/status is "online" (retained) on each connection, "offline" (retained) as the
// broker's last will and as the last message of Stop. Connections, losses and dropped
// messages (counted per burst: logged once no message was dropped for a second, or after a
// minute of drops) are logged as single lines; the password never is.
//
// Threads: Publish and GetCounts from any thread; Start and Stop from the owner's thread.
// The publisher's own thread makes every libmosquitto call; the client's callbacks run on it
// inside those calls and only note what came (no lock). m_lock guards m_queue and the counts;
// no libmosquitto call is made under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/MqttQueue.h"
#include "platform/Event.h"

struct mosquitto;

namespace zv::tool::mqtt {

struct MqttSettings {
  std::string host;
  int port = 1883;
  std::string prefix;    // the topics' prefix (MqttTopics.h), checked already
  std::string user;      // empty: no user name
  std::string password;  // with user; empty: none
  std::string caFile;    // TLS when set: the broker's certificate is checked against it
  size_t queueBound = 10000;
  int keepAliveSeconds = 30;
};

class MqttPublisher {
 public:
  // One line (without "zvreport: " or a newline); by default written to stderr.
  using Log = std::function<void(const std::string& line)>;
  // The most messages in flight at once.
  static constexpr int kWindow = 20;
  // How long Stop waits for the broker to acknowledge "offline".
  static constexpr int kStopWaitMs = 2000;

  explicit MqttPublisher(MqttSettings settings, Log log = {});
  ~MqttPublisher();  // stops
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Starts the thread, which connects at once; false with *error set when the settings cannot
  // make a client (a CA file TLS cannot use). A broker not reached is no error: it is retried.
  bool Start(std::string* error);
  // Publishes "offline" when connected, disconnects and ends the thread.
  void Stop();

  // Queues the message (QoS 1); never waits for the network.
  void Publish(MqttMessage message);

  struct Counts {
    uint64_t acknowledged = 0;  // messages the broker acknowledged (status messages aside)
    uint64_t dropped = 0;       // dropped by the queue's bound
    size_t queued = 0;          // waiting or in flight
    uint64_t connections = 0;   // connections the broker accepted
  };
  Counts GetCounts() const;

 private:
  static void OnConnect(mosquitto* client, void* self, int rc);
  static void OnPublish(mosquitto* client, void* self, int mid);

  void Run();
  mosquitto* MakeClient(std::string* error);
  bool Connect();
  void Serve(int64_t* lostAtMs);
  void Lost(const std::string& why);
  void SendWaiting();
  void TakeAcknowledgements();
  void SayOffline();
  void ReportDrops(int64_t nowMs, bool last);
  void Say(const std::string& line) const;
  std::string Where() const;

  const MqttSettings m_settings;
  const Log m_log;
  zv::platform::Event m_wake{false};
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;

  // The publisher's thread only.
  mosquitto* m_client = nullptr;
  bool m_ready = false;     // the broker accepted this client's connection
  int m_connack = -1;       // what the broker answered this client; -1: nothing yet
  std::vector<int> m_acks;  // acknowledged message ids not yet taken off the queue
  bool m_outage = false;    // a failure was logged since the last connection
  int m_statusMid = 0;      // the id of the last status message

  mutable std::mutex m_lock;
  MqttQueue m_queue;
  uint64_t m_acknowledged = 0;
  uint64_t m_dropped = 0;
  uint64_t m_connections = 0;
  uint64_t m_burstDrops = 0;  // dropped and not logged yet
  int64_t m_burstStartMs = 0;
  int64_t m_lastDropMs = 0;
};

}  // namespace zv::tool::mqtt
