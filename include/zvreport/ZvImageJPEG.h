// CZvImageJPEG: one picture as JPEG bytes in memory, exactly what a ".jpg" file holds. Every
// picture the library stores, reads, sends or shows passes through it; the host also passes
// its own objects to CZvReport, and the library works on them directly, so the field order
// (virtual table, lock, data, size) is part of the exported interface and must not change.
// Owner: whoever constructed it; the object owns its data buffer (malloc family) and frees it
// in the destructor. Lock: m_lock (recursive) guards m_data and m_size; every operation holds
// it for its whole run, so a storing thread may save a picture while another holds a
// reference. Any thread may call any operation; the codec state lives on the caller's stack,
// so different objects encode and decode in parallel. Encoding and decoding use libjpeg-turbo.
#pragma once

#include <cstdint>
#include <mutex>

#include "zvreport/Export.h"
#include "zvreport/PlatformTypes.h"

class ZVREPORT_API CZvImageJPEG {
 public:
  CZvImageJPEG();
  virtual ~CZvImageJPEG();
  CZvImageJPEG(const CZvImageJPEG&) = delete;
  CZvImageJPEG& operator=(const CZvImageJPEG&) = delete;

  // Encodes a bitmap (its info header and its pixel rows, padded to 4 bytes, bottom-up for a
  // positive biHeight, top-down for a negative one) at `quality` (1..100; the library uses
  // 66), replacing what the object held. 8 bits: grey JPEG; 16 bits (5-5-5) and 24 bits (BGR):
  // YCbCr 4:2:0; 32 bits: YCbCr 4:2:0 with the fourth byte dropped. A 32-bit top-down bitmap
  // has the first and third byte of every pixel exchanged in the caller's rows before encoding
  // (they are then read as red, green, blue). Refused without change: null arguments, other
  // bit counts or compressions, a size of 0 or below or above 65535, biSizeImage smaller than
  // the rows. Returns 1, or 0 with one log line; after a failed encoding the object is empty.
  int Create(const BITMAPINFOHEADER* header, const void* bits, int quality);

  // Hands out the internal buffer and its byte count without copying; valid until the object
  // changes or dies, and only while no other thread may change it. 0 when empty or an output
  // is null.
  int GetBuffer(uint8_t** data, uint32_t* size) const;

  // Writes the bytes to a file, replacing it. 0 for a null path, an empty object (no file is
  // created) or a write error.
  int Save(const char* path) const;

  // Replaces the bytes with a file's contents. 0 for a null path or a file that cannot be
  // opened or is empty (the object keeps what it held), or a read error (the object is then
  // empty).
  int Load(const char* path);

  // Decodes the picture into a bitmap block that the caller owns and that is reallocated here
  // (realloc family): 14 reserved bytes filled as a bitmap file header, the 40-byte info
  // header at *header, the 24-bit bottom-up BGR rows padded to 4 bytes at *bits (54 bytes in),
  // with no colour table. Grey, colour and CMYK pictures all give 24 bits. Returns 1; 0 for a
  // null output, an empty object or a stream whose parameters cannot be read (the block is
  // left as it was), or a stream that is damaged further on (the block is freed and the three
  // outputs set to null). Logs nothing; the caller reports failure.
  int Decode(void** buffer, BITMAPINFOHEADER** header, uint8_t** bits) const;

  // Frees the data; the object is empty.
  void Clear();

 private:
  mutable std::recursive_mutex m_lock;
  uint8_t* m_data = nullptr;  // the JPEG byte stream; null when empty
  uint32_t m_size = 0;        // valid bytes in m_data; 0 when empty
};
