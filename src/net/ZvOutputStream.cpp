/*
 * Bytes enter at the write position and leave from the read position. A full ring and an empty one
 * both have equal positions, so the separate count tells them apart. Put, Peek and GetSpans split
 * a run that crosses the end of the data area into two pieces.
 */
#include "net/ZvOutputStream.h"

#include <cstring>
#include <new>

// A failed allocation leaves m_data null instead of throwing; GetFreeSpace then gives 0 and Put
// refuses any non-empty block.
CZvOutputStream::CZvOutputStream() : m_data(new (std::nothrow) uint8_t[kSize]) {}

CZvOutputStream::~CZvOutputStream() = default;

uint32_t CZvOutputStream::GetFreeSpace() const { return m_data ? kSize - m_count : 0; }

int CZvOutputStream::Put(const void* data, uint32_t length) {
  if (length > GetFreeSpace()) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const uint32_t first = length < kSize - m_write ? length : kSize - m_write;
  // Both length tests also keep memcpy from a null data area when an empty block is put.
  if (first > 0) memcpy(m_data.get() + m_write, in, first);
  if (length > first) memcpy(m_data.get(), in + first, length - first);
  m_write = (m_write + length) & kMask;
  m_count += length;
  return 1;
}

uint32_t CZvOutputStream::Peek(uint8_t* out, uint32_t max) const {
  const uint32_t n = max < m_count ? max : m_count;
  const uint32_t first = n < kSize - m_read ? n : kSize - m_read;
  if (first > 0) memcpy(out, m_data.get() + m_read, first);
  if (n > first) memcpy(out + first, m_data.get(), n - first);
  return n;
}

void CZvOutputStream::GetSpans(const uint8_t** first, uint32_t* firstLength,
                               const uint8_t** second, uint32_t* secondLength) const {
  const uint32_t head = m_count < kSize - m_read ? m_count : kSize - m_read;
  *first = m_data.get() + m_read;
  *firstLength = m_data ? head : 0;
  *second = m_data.get();
  *secondLength = m_data ? m_count - head : 0;
}

void CZvOutputStream::Remove(uint32_t n) {
  if (n > m_count) n = m_count;
  m_read = (m_read + n) & kMask;
  m_count -= n;
}

void CZvOutputStream::Pass(uint32_t n) {
  // Moving the positions past queued bytes would lose them.
  if (m_count != 0) return;
  m_write = (m_write + n) & kMask;
  m_read = m_write;
}

void CZvOutputStream::Clear() {
  m_count = 0;
  m_read = 0;
  m_write = 0;
}
