// CZvOutputStream: the ring of bytes a report socket has accepted for sending and not yet
// handed to its socket (the socket's m_OutputStream). A data area of 1,048,576 bytes
// (positions wrap by masking with 0xFFFFF), the queued count, a write and a read position.
// Owned by value by one CZvReportSocket. The ring's own recursive lock guards all of its
// state: every operation except Lock/Unlock requires the caller to hold it (the socket holds
// it from the free-space test to the end of a flush, so one frame is queued and sent as a
// unit). Callers: any thread that sends, and the socket's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class CZvOutputStream {
 public:
  static constexpr uint32_t kSize = 1048576;
  static constexpr uint32_t kMask = kSize - 1;

  CZvOutputStream();
  ~CZvOutputStream();
  CZvOutputStream(const CZvOutputStream&) = delete;
  CZvOutputStream& operator=(const CZvOutputStream&) = delete;

  std::recursive_mutex& GetLock() { return m_lock; }

  // kSize minus the queued count; 0 when the data area could not be allocated.
  uint32_t GetFreeSpace() const;
  uint32_t GetCount() const { return m_count; }
  uint32_t GetReadPosition() const { return m_read; }
  uint32_t GetWritePosition() const { return m_write; }

  // Appends length bytes at the write position. The caller has checked the free space;
  // returns 0 (and queues nothing) when they do not fit.
  int Put(const void* data, uint32_t length);
  // Copies up to max queued bytes, from the read position on, into out without removing
  // them; returns the number copied.
  uint32_t Peek(uint8_t* out, uint32_t max) const;
  // The queued bytes in place, from the read position on: first span up to the end of the
  // data area, second span (empty unless the bytes wrap) from its start. Valid until the
  // ring changes.
  void GetSpans(const uint8_t** first, uint32_t* firstLength, const uint8_t** second,
                uint32_t* secondLength) const;
  // Drops n bytes (at most the queued count) from the read position on.
  void Remove(uint32_t n);
  // An empty ring passes n bytes that went to the socket without being queued: both
  // positions move on by n, as if the bytes had been queued and sent. Nothing when not empty.
  void Pass(uint32_t n);
  // Drops everything; both positions return to 0.
  void Clear();

 private:
  std::recursive_mutex m_lock;
  std::unique_ptr<uint8_t[]> m_data;
  uint32_t m_count = 0;
  uint32_t m_write = 0;
  uint32_t m_read = 0;
};
