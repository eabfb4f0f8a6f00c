// ZvBitmap: the platform's screen-compatible picture behind an HBITMAP handle, a block of
// top-down 32-bit BGRX rows (the layout of a 32-bit screen surface), plus the two conversions
// the picture classes need in place of GDI: GetDIBits (a bitmap read as a 24- or 32-bit DIB)
// and StretchBitmapToDIB (a bitmap stretched into a DIB of any common format). The creator owns
// a bitmap (ZvCreateBitmap / ZvDeleteBitmap in zvreport/ZvBitmap.h); its pixels never change
// after creation, so the functions here take no lock and may run on any thread while the
// owner keeps the handle alive.
#pragma once

#include <cstdint>

#include "zvreport/PlatformTypes.h"
#include "zvreport/ZvBitmap.h"

struct ZvBitmap {
  int width = 0;
  int height = 0;
  uint8_t* pixels = nullptr;  // height rows of width * 4 bytes, top row first
};

namespace zv::platform {

// Bytes of one DIB pixel row: width * bitCount bits rounded up to a multiple of 4 bytes.
inline uint64_t DibStride(int64_t width, int bitCount) {
  if (width <= 0 || bitCount <= 0) return 0;
  return ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) + 31) / 32) * 4;
}

// Reads a bitmap as DIB rows, like the platform call of the same name.
// - bits null: fills info->bmiHeader with the bitmap's description (biSize 40, width, positive
//   height, 1 plane, 32 bits, BI_RGB, biSizeImage of 32-bit rows) and returns 1.
// - bits set: info->bmiHeader gives the wanted format: biWidth equal to the bitmap's width,
//   |biHeight| equal to its height (positive: bottom-up rows, negative: top-down), biBitCount
//   24 or 32, BI_RGB. Writes DIB lines startScan .. startScan + scanLines - 1 (line 0 is the
//   first row in memory) to bits, padding bytes zeroed, and returns the number of lines
//   written.
// Returns 0 for a null bitmap or info, or a format it cannot produce.
int GetDIBits(HBITMAP bitmap, unsigned startScan, unsigned scanLines, void* bits,
              BITMAPINFO* info);

// Stretches the whole bitmap onto a whole DIB of the given format (nearest pixel, as the
// colour-on-colour stretch mode does): format->bmiHeader.biWidth x |biHeight| pixels, rows
// bottom-up for a positive height, top-down for a negative one, BI_RGB with 1, 4, 8, 16
// (5-5-5), 24 or 32 bits per pixel. Formats of 8 bits or less take the nearest colour of the
// colour table that follows the header (biClrUsed entries, or 2^biBitCount when it is 0).
// bits must hold DibStride(width, biBitCount) * |height| bytes. False for a null argument or
// a format it cannot produce.
bool StretchBitmapToDIB(HBITMAP bitmap, const BITMAPINFO* format, void* bits);

}  // namespace zv::platform
