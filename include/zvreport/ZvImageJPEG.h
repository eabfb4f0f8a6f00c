/// @file
/// CZvImageJPEG: one picture as JPEG bytes in memory, exactly what a ".jpg" file holds. Every
/// picture the library stores, reads, sends or shows passes through it; the host also passes
/// its own objects to CZvReport, and the library works on them directly, so the field order
/// (virtual table, lock, data, size) is part of the exported interface and must not change.
/// Owner: whoever constructed it; the object owns its data buffer (malloc family) and frees it
/// in the destructor. Lock: m_lock (recursive) guards m_data and m_size; every operation holds
/// it for its whole run, so a storing thread may save a picture while another holds a
/// reference. Any thread may call any operation; the codec state lives on the caller's stack,
/// so different objects encode and decode in parallel. Encoding and decoding use libjpeg-turbo.
#pragma once

#include <cstdint>
#include <mutex>

#include "zvreport/Export.h"
#include "zvreport/PlatformTypes.h"

/// One picture as the JPEG bytes of a ".jpg" file (see the file's description).
class ZVREPORT_API CZvImageJPEG {
 public:
  /// An empty picture.
  CZvImageJPEG();
  /// Frees the data.
  virtual ~CZvImageJPEG();
  CZvImageJPEG(const CZvImageJPEG&) = delete;             ///< Not copyable.
  CZvImageJPEG& operator=(const CZvImageJPEG&) = delete;  ///< Not copyable.

  /// Encodes a bitmap (its info header, followed in memory by its colour table as in a
  /// BITMAPINFO for 8 bits, and its pixel rows, padded to 4 bytes, bottom-up for a positive
  /// biHeight, top-down for a negative one) at `quality` (1..100; the library uses 66),
  /// replacing what the object held. 8 bits: a grey JPEG when the colour table is the grey
  /// ramp (biClrUsed entries, or 256 when 0), else the table's colours as YCbCr 4:2:0; 16 bits
  /// (5-5-5), 24 bits (BGR) and 32 bits (BGR and a fourth byte, which is dropped): YCbCr 4:2:0.
  /// The caller's rows and table are only read. biSizeImage 0 stands for the rows' own size.
  /// Refused without change: null arguments, other bit counts or compressions, a size of 0 or
  /// below or above 65535, a non-zero biSizeImage smaller than the rows. Returns 1, or 0 with
  /// one log line; after a failed encoding the object is empty.
  int Create(const BITMAPINFOHEADER* header, const void* bits, int quality);

  /// Hands out the internal buffer and its byte count without copying; valid until the object
  /// changes or dies, and only while no other thread may change it. 0 when empty or an output
  /// is null.
  int GetBuffer(BYTE** data, DWORD* size) const;

  /// Writes the bytes to a file, replacing it. 0 for a null path, an empty object (no file is
  /// created) or a write error.
  int Save(const char* path) const;

  /// Replaces the bytes with a file's contents. 0 for a null path or a file that cannot be
  /// opened, is empty or is not a regular file (the object keeps what it held), or a read error
  /// (the object is then empty). The file is opened without waiting: a FIFO is refused at once.
  int Load(const char* path);

  /// Replaces the bytes with the first `size` bytes of a file the caller has open (read from
  /// its start; the descriptor stays the caller's). 0 for a size of 0 (the object keeps what it
  /// held), or a read error or a file shorter than size (the object is then empty).
  int LoadFrom(int fd, uint32_t size);

  /// Decodes the picture into a bitmap block that the caller owns and that is reallocated here
  /// (realloc family): 14 reserved bytes filled as a bitmap file header, the 40-byte info
  /// header at *header, the bottom-up rows padded to 4 bytes at *bits (54 bytes in), with no
  /// colour table. Grey and colour pictures, and four-channel CMYK/YCCK pictures with an Adobe
  /// marker, give 24-bit BGR rows; four channels without an Adobe marker are Y, Cb, Cr and
  /// alpha and give 32-bit BGRA rows; any other channel count gives its channels as they are
  /// (8 bits each). A picture with a recoverable defect (bytes after its end, a cut tail,
  /// damaged data the decoder steps over) is decoded as far as it goes and logged as one
  /// warning line. Returns 1; 0 for a null output, an empty object or a stream whose
  /// parameters cannot be read (the block is left as it was), or a stream that cannot be
  /// decoded further on (the block is freed and the three outputs set to null).
  int Decode(void** buffer, BITMAPINFOHEADER** header, BYTE** bits) const;

  /// Frees the data; the object is empty.
  void Clear();

 private:
  mutable std::recursive_mutex m_lock;
  uint8_t* m_data = nullptr;  // the JPEG byte stream; null when empty
  uint32_t m_size = 0;        // valid bytes in m_data; 0 when empty
};
