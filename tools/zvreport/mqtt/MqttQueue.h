// The messages for the broker, in the order they were published: at the front those handed to
// the client library and not acknowledged yet (in flight, each under its message id), behind
// them those waiting. Bounded by a number of messages: when full, the oldest is dropped first
// (one in flight too; its acknowledgement is then ignored). A retained message replaces one
// of its topic that is still waiting, as only the last counts on the broker: a backlog holds
// one snapshot per site, not one per event. A message leaves the queue when the broker
// acknowledged it; when the connection is lost, those in flight wait again in their places
// and are sent again, first, on the next connection.
// A plain value; the publisher's lock guards it (MqttPublisher.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace zv::tool::mqtt {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

class MqttQueue {
 public:
  // bound: at least 1.
  explicit MqttQueue(size_t bound) : m_bound(bound < 1 ? 1 : bound) {}

  // Adds the message at the end; the number of older messages dropped to make room (0 or 1).
  size_t Push(MqttMessage message);
  // The oldest message waiting, or null; *serial names it for MarkInFlight.
  const MqttMessage* NextWaiting(uint64_t* serial) const;
  // The message NextWaiting named is now in flight under the client's message id mid; nothing
  // when it left the queue meanwhile (dropped, or replaced by a newer retained one).
  void MarkInFlight(uint64_t serial, int mid);
  // The broker acknowledged mid: its message leaves. False when none is in flight under it.
  bool Acknowledge(int mid);
  // The connection was lost: every message in flight waits again.
  void ReturnInFlight();

  size_t Size() const { return m_entries.size(); }
  size_t InFlight() const { return m_inFlight; }
  size_t Bound() const { return m_bound; }

 private:
  struct Entry {
    MqttMessage message;
    uint64_t serial = 0;  // the order of Push, to find an entry again
    int mid = 0;          // in flight under this id; 0: waiting
  };
  void Erase(std::deque<Entry>::iterator at);
  std::deque<Entry>::iterator Find(uint64_t serial);

  size_t m_bound;
  std::deque<Entry> m_entries;
  size_t m_inFlight = 0;  // the first m_inFlight entries are in flight
  uint64_t m_nextSerial = 1;
  // The retained message queued last for each topic, by serial.
  std::unordered_map<std::string, uint64_t> m_lastRetained;
};

}  // namespace zv::tool::mqtt
