/*
 * Keeps entries in ascending serial order, with those in flight at the front, so m_inFlight is
 * also the index of the first one waiting. NextWaiting and MarkInFlight work at that index and
 * move the border forward. Erase and ReturnInFlight move it back.
 */
#include "MqttQueue.h"

#include <algorithm>

namespace zv::tool::mqtt {

// Serials only grow and entries are only appended, so a binary search works even with gaps left by
// erased ones.
std::deque<MqttQueue::Entry>::iterator MqttQueue::Find(uint64_t serial) {
  const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), serial,
                                   [](const Entry& e, uint64_t s) { return e.serial < s; });
  return at != m_entries.end() && at->serial == serial ? at : m_entries.end();
}

void MqttQueue::Erase(std::deque<Entry>::iterator at) {
  if (at->mid != 0) --m_inFlight;
  if (at->message.retain) {
    const auto last = m_lastRetained.find(at->message.topic);
    // A newer message of the topic may have taken over the record, which must then stay.
    if (last != m_lastRetained.end() && last->second == at->serial) m_lastRetained.erase(last);
  }
  m_entries.erase(at);
}

size_t MqttQueue::Push(MqttMessage message) {
  if (message.retain) {
    const auto last = m_lastRetained.find(message.topic);
    if (last != m_lastRetained.end()) {
      const auto older = Find(last->second);
      // One in flight stays, as the library already has it.
      if (older != m_entries.end() && older->mid == 0) Erase(older);
    }
  }
  size_t dropped = 0;
  if (m_entries.size() >= m_bound) {
    Erase(m_entries.begin());
    dropped = 1;
  }
  const uint64_t serial = m_nextSerial++;
  if (message.retain) m_lastRetained[message.topic] = serial;
  m_entries.push_back(Entry{std::move(message), serial, 0});
  return dropped;
}

const MqttMessage* MqttQueue::NextWaiting(uint64_t* serial) const {
  if (m_inFlight >= m_entries.size()) return nullptr;
  *serial = m_entries[m_inFlight].serial;
  return &m_entries[m_inFlight].message;
}

void MqttQueue::MarkInFlight(uint64_t serial, int mid) {
  // Compared by serial, because the entry at this index may have changed since NextWaiting.
  if (m_inFlight >= m_entries.size() || m_entries[m_inFlight].serial != serial) return;
  m_entries[m_inFlight].mid = mid;
  ++m_inFlight;
}

bool MqttQueue::Acknowledge(int mid) {
  const auto end = m_entries.begin() + static_cast<std::ptrdiff_t>(m_inFlight);
  const auto at =
      std::find_if(m_entries.begin(), end, [mid](const Entry& e) { return e.mid == mid; });
  if (mid == 0 || at == end) return false;
  Erase(at);
  return true;
}

void MqttQueue::ReturnInFlight() {
  for (size_t i = 0; i < m_inFlight; ++i) m_entries[i].mid = 0;
  m_inFlight = 0;
}

}  // namespace zv::tool::mqtt
