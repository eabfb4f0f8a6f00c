/*
 * Moves queued messages to the broker from one background thread that drives the library's socket
 * itself. Run connects when a try is due, then calls Serve turn after turn; a turn applies the
 * acknowledgements noted so far, sends what the window allows and waits on the socket and the wake
 * event together. The callbacks fill m_connack and m_acks while the library reads, and the loop
 * acts on them afterwards. A connection that fails once made ends in Lost, which destroys the
 * client and puts its messages back to waiting, and Run starts over after the pacer's delay.
 */
#include "MqttPublisher.h"

#include <mosquitto.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "mqtt/MqttTopics.h"
#include "remote/RepeatPacer.h"

namespace zv::tool::mqtt {
namespace {

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
constexpr int kQos = 1;
// A burst of drops is logged once none came for this long, or once it lasted this long.
constexpr int64_t kBurstQuietMs = 1000;
constexpr int64_t kBurstMostMs = 60000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The library's texts end in a full stop; inside a line they go without.
std::string WithoutStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// errno holds the cause only for MOSQ_ERR_ERRNO. MakeClient and Connect fetch the text before
// mosquitto_destroy, which could overwrite errno.
std::string Reason(int rc) {
  return WithoutStop(rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
}

// What the broker's refusal of a connection says.
std::string Refusal(int connack) { return WithoutStop(mosquitto_connack_string(connack)); }

// mosquitto_lib_init must come before other library calls and is not thread safe, so several
// publishers share one guarded call.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

// The queue reads its bound from m_settings, as the parameter has been moved from by then; this
// relies on m_settings being declared before m_queue.
MqttPublisher::MqttPublisher(MqttSettings settings, Log log)
    : m_settings(std::move(settings)), m_log(std::move(log)), m_queue(m_settings.queueBound) {
  InitLibrary();
}

MqttPublisher::~MqttPublisher() { Stop(); }

void MqttPublisher::Say(const std::string& line) const {
  if (m_log)
    m_log(line);
  else
    fprintf(stderr, "zvreport: %s\n", line.c_str());
}

std::string MqttPublisher::Where() const {
  return m_settings.host + ":" + std::to_string(m_settings.port);
}

bool MqttPublisher::Start(std::string* error) {
  // A client made once here finds what the settings cannot do before the thread runs.
  mosquitto* probe = MakeClient(error);
  // MakeClient has already filled *error.
  if (probe == nullptr) return false;
  mosquitto_destroy(probe);
  if (!m_wake.IsValid()) {
    *error = "cannot make an event: " + std::string(strerror(errno));
    return false;
  }
  // Start must not be called while the thread runs: assigning to a joinable std::thread ends the
  // program.
  m_thread = std::thread([this] { Run(); });
  return true;
}

void MqttPublisher::Stop() {
  // Covers a publisher never started, one whose Start failed, and the destructor after an explicit
  // Stop.
  if (!m_thread.joinable()) return;
  // The flag is set before the wake-up, so the thread finds it set when it looks again.
  m_stopping = true;
  m_wake.Set();
  m_thread.join();
}

void MqttPublisher::Publish(MqttMessage message) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Push returns 1 when the full queue gave up its oldest message. With a bound of 5 and nothing
    // sent, 12 calls give 7 drops, one for each from the sixth on.
    if (m_queue.Push(std::move(message)) > 0) {
      const int64_t now = NowMs();
      // ReportDrops sets the count back to 0, so the next drop opens a new burst with its own
      // start time.
      if (m_burstDrops == 0) m_burstStartMs = now;
      ++m_burstDrops;
      ++m_dropped;
      m_lastDropMs = now;
    }
  }
  // Set after the lock is released, so the woken thread need not wait for it.
  m_wake.Set();
}

MqttPublisher::Counts MqttPublisher::GetCounts() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return Counts{m_acknowledged, m_dropped, m_queue.Size(), m_connections};
}

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
  static_cast<MqttPublisher*>(self)->m_connack = rc;
}

// At QoS 1 the library calls this when the broker's acknowledgement arrives, not when the message
// is written.
void MqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<MqttPublisher*>(self)->m_acks.push_back(mid);
}

mosquitto* MqttPublisher::MakeClient(std::string* error) {
  // Without a client id the library makes one up, which it allows only with a clean session. The
  // last argument comes back to the callbacks as self.
  mosquitto* client = mosquitto_new(nullptr, true, this);
  if (client == nullptr) {
    *error = "cannot make an MQTT client: " + std::string(strerror(errno));
    return nullptr;
  }
  const std::string status = StatusTopic(m_settings.prefix);
  int rc = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (rc == MOSQ_ERR_SUCCESS)
    rc = mosquitto_max_inflight_messages_set(client, static_cast<unsigned>(kWindow));
  // The will travels in the connect request, so it has to be set before mosquitto_connect.
  if (rc == MOSQ_ERR_SUCCESS)
    rc = mosquitto_will_set(client, status.c_str(), static_cast<int>(strlen(kOffline)), kOffline,
                            kQos, true);
  if (rc == MOSQ_ERR_SUCCESS && !m_settings.user.empty())
    rc = mosquitto_username_pw_set(
        client, m_settings.user.c_str(),
        m_settings.password.empty() ? nullptr : m_settings.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && !m_settings.caFile.empty()) {
    rc = mosquitto_tls_set(client, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // A separate text, so that the error names the file the user has to look at.
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = "the CA file '" + m_settings.caFile + "' cannot be used: " + Reason(rc);
      mosquitto_destroy(client);
      return nullptr;
    }
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = "cannot set up the MQTT client: " + Reason(rc);
    mosquitto_destroy(client);
    return nullptr;
  }
  mosquitto_connect_callback_set(client, &MqttPublisher::OnConnect);
  mosquitto_publish_callback_set(client, &MqttPublisher::OnPublish);
  return client;
}

// True means only that the transport is open and the request was handed over. The broker's answer
// arrives in a later read, and Serve then sets m_ready.
bool MqttPublisher::Connect() {
  std::string error;
  m_client = MakeClient(&error);
  if (m_client != nullptr) {
    // Message ids and answers belong to one client, so what the previous one left is cleared
    // before the new one can report anything.
    m_ready = false;
    m_connack = -1;
    m_acks.clear();
    // A plain connect: it waits for TCP (and TLS) on this thread, which nothing else waits on.
    const int rc = mosquitto_connect(m_client, m_settings.host.c_str(), m_settings.port,
                                     m_settings.keepAliveSeconds);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    error = Reason(rc);
    mosquitto_destroy(m_client);
    m_client = nullptr;
  }
  // Only the first failure of an outage is logged; m_outage stays set until a broker accepts a
  // connection.
  if (!m_outage) Say("MQTT: cannot reach the broker " + Where() + ": " + error + "; retrying");
  m_outage = true;
  return false;
}

// Needs a live m_client. The text depends on m_ready: a connection that had worked was lost, one
// never accepted was not taken.
void MqttPublisher::Lost(const std::string& why) {
  if (m_ready && !m_outage) {
    size_t queued = 0;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      queued = m_queue.Size();
    }
    Say("MQTT: lost the broker " + Where() + ": " + why + "; " + std::to_string(queued) +
        " message(s) queued, retrying");
  } else if (!m_outage) {
    Say("MQTT: the broker " + Where() + " did not take the connection: " + why + "; retrying");
  }
  m_outage = true;
  mosquitto_destroy(m_client);
  m_client = nullptr;
  m_ready = false;
  std::lock_guard<std::mutex> hold(m_lock);
  // The ids died with the client. Cleared, the entries count as waiting again and go out first.
  m_queue.ReturnInFlight();
}

void MqttPublisher::TakeAcknowledgements() {
  if (m_acks.empty()) return;
  std::lock_guard<std::mutex> hold(m_lock);
  for (const int mid : m_acks) {
    if (mid == m_statusMid) continue;
    // False for a message that was dropped while in flight, so it counts as dropped and not as
    // acknowledged too.
    if (m_queue.Acknowledge(mid)) ++m_acknowledged;
  }
  m_acks.clear();
}

void MqttPublisher::SendWaiting() {
  while (true) {
    MqttMessage message;
    uint64_t serial = 0;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      const MqttMessage* next = m_queue.InFlight() < static_cast<size_t>(kWindow)
                                    ? m_queue.NextWaiting(&serial)
                                    : nullptr;
      if (next == nullptr) return;
      // A copy, because next points into the queue and a Publish on another thread may erase that
      // entry once the lock is released.
      message = *next;
    }
    // The lock is let go for the call: a message dropped meanwhile is sent all the same, and
    // MarkInFlight then leaves the queue as it is.
    int mid = 0;
    const int rc = mosquitto_publish(m_client, &mid, message.topic.c_str(),
                                     static_cast<int>(message.payload.size()),
                                     message.payload.data(), kQos, message.retain);
    if (rc != MOSQ_ERR_SUCCESS) return;  // the loop finds the connection's state
    std::lock_guard<std::mutex> hold(m_lock);
    // The acknowledgement cannot overtake this: it is noted only while this same thread reads the
    // socket, which happens after SendWaiting returns.
    m_queue.MarkInFlight(serial, mid);
  }
}

// An orderly disconnect makes the broker discard the will, so "offline" has to be published
// explicitly first.
void MqttPublisher::SayOffline() {
  const std::string status = StatusTopic(m_settings.prefix);
  m_statusMid = 0;
  if (mosquitto_publish(m_client, &m_statusMid, status.c_str(), static_cast<int>(strlen(kOffline)),
                        kOffline, kQos, true) != MOSQ_ERR_SUCCESS)
    return;
  const int64_t deadline = NowMs() + kStopWaitMs;
  bool acknowledged = false;
  while (!acknowledged && NowMs() < deadline) {
    // POLLOUT is asked for only while the library holds unsent bytes; a socket is nearly always
    // writable, and poll would otherwise return at once each time.
    pollfd fd{mosquitto_socket(m_client),
              static_cast<short>(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0};
    if (poll(&fd, 1, static_cast<int>(deadline - NowMs())) < 0 && errno != EINTR) break;
    if ((fd.revents & POLLOUT) && mosquitto_loop_write(m_client, 1) != MOSQ_ERR_SUCCESS) break;
    if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) &&
        mosquitto_loop_read(m_client, 1) != MOSQ_ERR_SUCCESS)
      break;
    for (const int mid : m_acks) acknowledged = acknowledged || mid == m_statusMid;
  }
  mosquitto_disconnect(m_client);
}

// Seven drops within a moment are logged about 1000 ms after the last one. Drops arriving every
// 500 ms never fall quiet, so they are logged once the burst is 60000 ms old. With last set, the
// rest is logged without waiting.
void MqttPublisher::ReportDrops(int64_t nowMs, bool last) {
  uint64_t dropped = 0;
  size_t bound = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_burstDrops == 0) return;
    if (!last && nowMs - m_lastDropMs < kBurstQuietMs && nowMs - m_burstStartMs < kBurstMostMs)
      return;
    dropped = m_burstDrops;
    bound = m_queue.Bound();
    // Read and reset under one lock, so no drop is missed or logged twice; the log call comes
    // after it, so a slow sink does not hold up Publish.
    m_burstDrops = 0;
  }
  Say("MQTT: the queue of " + std::to_string(bound) + " messages was full: dropped the " +
      std::to_string(dropped) + " oldest");
}

// One turn of a connection: what the broker answered taken in, the queue sent on, and one wait
// for the socket or a new message. Loses the connection on any failure.
void MqttPublisher::Serve(int64_t* lostAtMs) {
  TakeAcknowledgements();
  // m_connack goes from -1 to 0 when the broker accepts; this branch runs once per client, as
  // m_ready stays set until Lost.
  if (!m_ready && m_connack == 0) {
    m_ready = true;
    m_outage = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      ++m_connections;
    }
    Say("MQTT: connected to the broker " + Where());
    m_statusMid = 0;
    // Sent before SendWaiting, so "online" precedes the queued messages on this connection.
    mosquitto_publish(m_client, &m_statusMid, StatusTopic(m_settings.prefix).c_str(),
                      static_cast<int>(strlen(kOnline)), kOnline, kQos, true);
  } else if (!m_ready && m_connack > 0) {
    Lost(Refusal(m_connack));
    *lostAtMs = NowMs();
    return;
  }
  if (m_ready) SendWaiting();
  pollfd fds[2] = {
      {m_wake.Fd(), POLLIN, 0},
      {mosquitto_socket(m_client),
       static_cast<short>(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0}};
  // loop_misc keeps the connection alive: at least once a second.
  if (poll(fds, 2, 1000) < 0 && errno != EINTR) {
    Lost("cannot wait for its socket: " + std::string(strerror(errno)));
    *lostAtMs = NowMs();
    return;
  }
  // Publish pushes before it sets the event, and the next turn looks at the queue after this, so
  // no message is left unseen.
  if (fds[0].revents & POLLIN) m_wake.Consume();
  int rc = MOSQ_ERR_SUCCESS;
  // Hang-ups and errors are read too: the read is what makes the library notice the loss and
  // return a code for it.
  if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(m_client, kWindow);
  if (rc == MOSQ_ERR_SUCCESS && (fds[1].revents & POLLOUT))
    rc = mosquitto_loop_write(m_client, kWindow);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_client);
  if (rc != MOSQ_ERR_SUCCESS) {
    // Acknowledgements read just before the failure still count. Left in m_acks, they would be
    // cleared by the next Connect and their messages sent a second time.
    TakeAcknowledgements();
    // A broker that refuses also closes the connection, so both can show up in one turn; the
    // refusal tells more than the socket error.
    Lost(m_connack > 0 ? Refusal(m_connack) : Reason(rc));
    *lostAtMs = NowMs();
  }
}

void MqttPublisher::Run() {
  CZvRepeatPacer pacer;
  // Zero makes the first try due at once.
  int64_t dueMs = 0;
  int64_t connectedAtMs = 0;
  while (!m_stopping) {
    const int64_t now = NowMs();
    ReportDrops(now, false);
    if (m_client == nullptr) {
      if (now >= dueMs) {
        if (Connect()) {
          connectedAtMs = now;
        } else {
          pacer.OnAnswer(false, now);
          dueMs = now + pacer.DelayMs();
        }
        continue;
      }
      // Capped at a second so that ReportDrops gets its turn: with 2000 ms to go it waits at most
      // 1000, then looks again. A Publish may end the wait early, but dueMs still holds back the
      // next try.
      m_wake.Wait(static_cast<int>(std::min<int64_t>(dueMs - now, 1000)));
      continue;
    }
    const bool wasReady = m_ready;
    int64_t lostAtMs = 0;
    Serve(&lostAtMs);
    // Reset only when the broker accepts. One that opens the socket and then refuses keeps
    // lengthening the delay.
    if (!wasReady && m_ready) pacer.Reset();
    // A broker that took the connection but never answered it.
    if (m_client != nullptr && !m_ready &&
        now - connectedAtMs > 1000L * m_settings.keepAliveSeconds) {
      // With a keep-alive of 30 seconds this comes after more than 30000 ms without an answer.
      Lost("no answer");
      lostAtMs = NowMs();
    }
    // Zero means the connection was not lost in this turn.
    if (lostAtMs != 0) {
      pacer.OnAnswer(false, lostAtMs);
      dueMs = lostAtMs + pacer.DelayMs();
    }
  }
  if (m_client != nullptr) {
    if (m_ready) SayOffline();
    mosquitto_destroy(m_client);
    m_client = nullptr;
  }
  // Logs a burst that had not fallen quiet yet.
  ReportDrops(NowMs(), true);
}

}  // namespace zv::tool::mqtt
