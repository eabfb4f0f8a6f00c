// Debian's MQTT broker (mosquitto) run by a test on a loopback port, and a subscriber that
// keeps what it receives. The broker runs with a configuration of the test's own in the test's
// folder (loopback listener, anonymous clients); with `persist`, it keeps its clients' sessions
// there across a restart, so that a subscriber with a session of its own misses nothing while
// the broker is away. Stop (and the destructor) ends it with SIGTERM (or the signal given: a
// SIGKILL cuts its connections with messages in flight) and reaps it.
// The subscriber runs libmosquitto's own thread (Start and Sync from the test's thread) and
// reconnects by itself; Messages and WaitUntil from the test's thread (m_lock guards m_messages).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

extern char** environ;

namespace zv::test {

class MqttBroker {
 public:
  MqttBroker(const TempDir& folder, int port) : m_folder(folder.Path()), m_port(port) {}
  ~MqttBroker() { Stop(); }

  int Port() const { return m_port; }
  // Starts it and waits (10 s at most) until it accepts connections.
  bool Start(bool persist = false) {
    const std::string conf = m_folder + "/mosquitto.conf";
    // Run as root, it would become the user mosquitto, who may not write in the test's folder.
    const passwd* me = getpwuid(getuid());
    std::string text = "listener " + std::to_string(m_port) + " 127.0.0.1\nallow_anonymous true\n";
    if (me != nullptr) text += "user " + std::string(me->pw_name) + "\n";
    text += persist ? "persistence true\npersistence_location " + m_folder +
                          "/\nmax_queued_messages 0\n"
                    : "persistence false\n";
    if (!WriteFile(conf, text)) return false;
    const std::string log = m_folder + "/mosquitto.log";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const char* argv[] = {"mosquitto", "-c", conf.c_str(), nullptr};
    const int rc =
        posix_spawnp(&m_pid, "mosquitto", &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
      m_pid = -1;
      return false;
    }
    return WaitFor([this] { return LoopbackAccepts(m_port); }, 10000);
  }
  void Stop(int signal = SIGTERM) {
    if (m_pid <= 0) return;
    kill(m_pid, signal);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  std::string m_folder;
  int m_port;
  pid_t m_pid = -1;
};

struct MqttReceived {
  std::string topic;
  std::string payload;
  bool retain = false;
};

class MqttSubscriber {
 public:
  MqttSubscriber() { mosquitto_lib_init(); }
  ~MqttSubscriber() {
    if (m_client == nullptr) return;
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
  }

  // Connects with a session of its own (id: its name; kept by a persisting broker), subscribes
  // to filter at QoS 1 and waits (10 s at most) for the broker's grant.
  bool Start(int port, const std::string& filter, const std::string& id = "zv-test-subscriber") {
    m_filter = filter;
    m_client = mosquitto_new(id.c_str(), false, this);
    if (m_client == nullptr) return false;
    mosquitto_reconnect_delay_set(m_client, 1, 1, false);
    mosquitto_connect_callback_set(m_client, [](mosquitto* client, void* self, int rc) {
      if (rc != 0) return;
      mosquitto_subscribe(client, nullptr, static_cast<MqttSubscriber*>(self)->m_filter.c_str(), 1);
      mosquitto_subscribe(client, nullptr, kSyncTopic, 1);
    });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* self, int, int, const int*) {
      auto* me = static_cast<MqttSubscriber*>(self);
      std::lock_guard<std::mutex> hold(me->m_lock);
      ++me->m_grants;
    });
    mosquitto_message_callback_set(m_client, [](mosquitto*, void* self,
                                                const mosquitto_message* m) {
      auto* me = static_cast<MqttSubscriber*>(self);
      std::lock_guard<std::mutex> hold(me->m_lock);
      me->m_messages.push_back(
          {m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
    });
    if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
      return false;
    return WaitFor(
        [this] {
          std::lock_guard<std::mutex> hold(m_lock);
          return m_grants > 0;
        },
        10000);
  }

  // A round trip through the broker: once it is back, the broker took this subscriber's
  // acknowledgements of everything received before (it would send those again otherwise,
  // when it is stopped and started with the session kept).
  bool Sync() {
    const std::string payload = std::to_string(++m_syncs);
    mosquitto_publish(m_client, nullptr, kSyncTopic, static_cast<int>(payload.size()),
                      payload.data(), 1, false);
    return WaitFor(
        [&] {
          const std::vector<std::string> syncs = Payloads(kSyncTopic);
          return !syncs.empty() && syncs.back() == payload;
        },
        10000);
  }

  std::vector<MqttReceived> Messages() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
  }
  // The payloads received on topic, in order.
  std::vector<std::string> Payloads(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const MqttReceived& m : Messages())
      if (m.topic == topic) payloads.push_back(m.payload);
    return payloads;
  }
  // Waits (timeoutMs at most) until `count` messages came on topic.
  bool WaitForCount(const std::string& topic, size_t count, int timeoutMs = 20000) const {
    return WaitFor([&] { return Payloads(topic).size() >= count; }, timeoutMs);
  }

 private:
  static constexpr const char* kSyncTopic = "zv-test/sync";
  mosquitto* m_client = nullptr;
  std::string m_filter;
  int m_syncs = 0;
  mutable std::mutex m_lock;
  std::vector<MqttReceived> m_messages;
  int m_grants = 0;
};

}  // namespace zv::test
