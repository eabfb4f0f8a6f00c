// Little-endian encoding of fixed-width numbers at explicit offsets, for the archive records,
// "report.dat" and the wire frames. Pure functions; no alignment is assumed.
#pragma once

#include <cstdint>
#include <cstring>

namespace zv::coding {

inline void PutU8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline void PutI64(uint8_t* p, int64_t v) { PutU64(p, static_cast<uint64_t>(v)); }
inline void PutF32(uint8_t* p, float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  PutU32(p, bits);
}

inline uint8_t GetU8(const uint8_t* p) { return p[0]; }
inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline int64_t GetI64(const uint8_t* p) { return static_cast<int64_t>(GetU64(p)); }
inline float GetF32(const uint8_t* p) {
  uint32_t bits = GetU32(p);
  float v;
  memcpy(&v, &bits, 4);
  return v;
}

// Copies a zero-terminated text into a fixed field of `size` bytes: at most size - 1
// characters, the rest zero-filled.
inline void PutText(uint8_t* p, size_t size, const char* text) {
  memset(p, 0, size);
  if (text == nullptr) return;
  size_t n = strnlen(text, size - 1);
  memcpy(p, text, n);
}
// Copies a fixed text field into out (size + 1 bytes or more), always terminated.
inline void GetText(const uint8_t* p, size_t size, char* out) {
  size_t n = strnlen(reinterpret_cast<const char*>(p), size);
  if (n == size) n = size - 1;  // a field without terminator keeps size - 1 characters
  memcpy(out, p, n);
  out[n] = '\0';
}

}  // namespace zv::coding
