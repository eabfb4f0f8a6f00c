/// @file
/// CZvImageDIB: one device-independent bitmap (info header, colour table for 8 bits or less,
/// pixel rows padded to 4 bytes) in a single heap block: 14 reserved bytes (filled as a bitmap
/// file header), the 40-byte header, the colour table, the rows. The host passes its own
/// objects to CZvReport and the library reads the header and pixel pointers to encode them, so
/// the field order (virtual table, buffer, header, bits, lock) is part of the exported
/// interface and must not change. Owner: whoever constructed it; the object owns the block
/// (malloc family). Lock: m_lock (recursive) guards the three pointers and the bytes they point
/// to; every operation holds it, and a reader of GetHeader/GetBits holds GetLock() while it
/// uses them. Any thread may call any operation.
#pragma once

#include <cstdint>
#include <mutex>

#include "zvreport/Export.h"
#include "zvreport/PlatformTypes.h"

class CZvImageJPEG;

/// One bitmap in one heap block, as the library stores it (see the file's description).
class ZVREPORT_API CZvImageDIB {
 public:
  /// An empty picture.
  CZvImageDIB();
  /// Frees the block.
  virtual ~CZvImageDIB();
  CZvImageDIB(const CZvImageDIB&) = delete;             ///< Not copyable.
  CZvImageDIB& operator=(const CZvImageDIB&) = delete;  ///< Not copyable.

  /// Copies a bitmap given as its info header, followed in memory by its colour table as in a
  /// BITMAPINFO (biClrUsed entries, or 2^biBitCount when 0, for 8 bits or less; missing entries
  /// are zeroed), and its pixel rows; null bits give zeroed rows. The held biSizeImage is the
  /// rows' size: a caller's 0 or larger value is replaced by it, a smaller one refused.
  /// Uncompressed 1, 4, 8, 16, 24 or 32 bits only. The block is reused when the bit count is
  /// the same and the rows are not larger. Returns 1; 0 without a log line for bad input (the
  /// object is unchanged) or a failed allocation (the object is empty).
  int Create(const BITMAPINFOHEADER* header, const void* bits);

  /// Copies a picture given as plain pixel rows, with no header to fill in: `height` rows of
  /// `width` pixels, the top row first (as cameras and frame grabbers deliver them), `stride`
  /// bytes from the start of one row to the start of the next (0: width * bytes per pixel, no
  /// padding). A pixel is 3 bytes for a bitCount of 24 (blue, green, red) or 4 bytes for 32
  /// (blue, green, red and a fourth byte that JPEG drops); red-first rows need their bytes
  /// swapped first. The object then holds a bottom-up bitmap of that bit count (positive
  /// biHeight, rows padded to 4 bytes), as a hand-built BITMAPINFOHEADER would describe it.
  /// Null rows give a black picture; rows inside this object's own block are read before it
  /// changes. Returns 1; 0 without a log line (the object unchanged) for another bit count, a
  /// side below 1 or above 65535, a stride shorter than a row, or rows of more than 4 GiB in
  /// all; 0 after a failed allocation (the object empty).
  int Create(int width, int height, int stride, int bitCount, const void* rows);

  /// Reads a platform bitmap. Without a format: a 24-bit bottom-up copy of the whole bitmap.
  /// With a format (followed by its colour table for 8 bits or less): the bitmap stretched onto
  /// format->biWidth x |biHeight| pixels of that format (nearest pixel), whatever the format's
  /// biSizeImage says. Returns 1; 0 for a null bitmap or an unusable format (object unchanged)
  /// or a failure while reading (object empty).
  int Create(HBITMAP bitmap, const BITMAPINFOHEADER* format = nullptr);

  /// Decodes a JPEG picture into this object (bottom-up, no colour table; 24 bits for grey and
  /// colour, 32 bits for Y/Cb/Cr/alpha pictures, see CZvImageJPEG::Decode). Returns 1; 0
  /// for a null or empty picture or one whose parameters cannot be read (object unchanged), or
  /// one damaged further on (object empty).
  int Create(const CZvImageJPEG* jpeg);

  /// Draws the picture with the painter dc into rect (null: at 0, 0 in its own size).
  /// stretch: scaled over the whole rect with smooth scaling (the aspect ratio is the caller's
  /// business); otherwise unscaled and centred in rect, overhanging it equally when larger.
  /// flip: drawn upside down. Returns 0 when the object is empty, else 1 (also when the painter
  /// cannot draw, which is logged). Built with the user interface (ZVREPORT_UI); called on the
  /// thread that owns the painter.
  int Draw(HDC dc, const RECT* rect, BOOL stretch, BOOL flip);

  /// Frees the block; the object is empty.
  void Clear();

  /// The held info header (null when empty), to be used under GetLock().
  const BITMAPINFOHEADER* GetHeader() const { return m_header; }
  /// The held pixel rows (null when empty), to be used under GetLock().
  const uint8_t* GetBits() const { return m_bits; }
  /// The lock that guards the block; hold it while using GetHeader() and GetBits().
  std::recursive_mutex& GetLock() const { return m_lock; }

 private:
  uint8_t* m_buffer = nullptr;             // the whole block; null when empty
  BITMAPINFOHEADER* m_header = nullptr;    // m_buffer + 14
  uint8_t* m_bits = nullptr;               // after the header and colour table
  mutable std::recursive_mutex m_lock;
};
