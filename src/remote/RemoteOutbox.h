// CZvRemoteOutbox: the one request a remote provider has made and not yet handed to its
// transport. Requests are made under the provider's lock, but handing one to the socket (a
// system call that also wakes the station's thread) takes long enough that a reader and the
// placement of the response before it would wait for it; a request made in a scope that sends
// later waits here and leaves as soon as the provider's lock is released. At most one waits: a
// request waits only while it is the one in flight, and no other is made until its response
// has come (which cannot be before it has left) or the connection has gone (Clear).
//
// Owned by value by the provider. Its mutex guards the bytes and is held across the hand-over,
// so that Clear (on a disconnect) comes either before it or after it: a request made for a
// connection that is gone never goes out on the next one. Lock order: the provider's lock,
// then this one, then the transport's. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "net/ReportProtocol.h"

class CZvRemoteOutbox {
 public:
  // The longest request body.
  static constexpr size_t kMaxBody = zv::net::CreateRequest::kSize;

  // Keeps a request body (length bytes, at most kMaxBody), the request queue's number for it.
  void Put(const void* body, int length, uint64_t number) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_length = length > 0 && static_cast<size_t>(length) <= kMaxBody ? length : 0;
    memcpy(m_body, body, static_cast<size_t>(m_length));
    m_number = number;
  }
  // Hands the waiting request (if any) to send(body, length), which returns non-zero when it
  // was taken; the request's number when it was not, 0 otherwise.
  template <class Send>
  uint64_t Flush(Send send) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_length == 0) return 0;
    const int length = m_length;
    m_length = 0;
    return send(m_body, length) ? 0 : m_number;
  }
  // Forgets the waiting request (its connection is gone).
  void Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_length = 0;
  }

 private:
  std::mutex m_mutex;
  uint8_t m_body[kMaxBody] = {};
  int m_length = 0;  // 0: none waits
  uint64_t m_number = 0;
};
