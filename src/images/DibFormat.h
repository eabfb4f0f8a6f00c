// Layout facts of the single-block bitmap buffers that CZvImageDIB holds and
// CZvImageJPEG::Decode fills: 14 bytes of bitmap file header, the 40-byte info header, the
// colour table (2^bits entries of 4 bytes for 8 bits or less), then the pixel rows padded to
// 4 bytes. Also the checks that a header describes rows that really fit in biSizeImage, so no
// pixel loop reads or writes past a caller's buffer. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Coding.h"
#include "platform/ZvBitmap.h"
#include "zvreport/PlatformTypes.h"

namespace zv::images {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;  // 54
static_assert(sizeof(BITMAPINFOHEADER) == kInfoHeaderBytes);

// The longest side a picture may have: the bound of the JPEG format, which every stored
// picture passes through.
constexpr int kMaxSide = 65535;

// biCompression of a bitmap whose colour masks follow the header.
constexpr uint32_t kBitFields = 3;

// Entries of the colour table that a bitmap of this bit count carries.
inline uint32_t ColourCount(int bitCount) {
  return bitCount >= 1 && bitCount <= 8 ? (1u << bitCount) : 0;
}

inline int64_t AbsHeight(const BITMAPINFOHEADER& h) {
  return h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
}

// Bytes of the pixel rows the header describes (stride x |height|); 0 when the header is not
// an uncompressed bitmap of 1, 4, 8, 16, 24 or 32 bits with a positive width and a non-zero
// height (32-bit with colour masks, the usual screen layout, counts as uncompressed).
inline uint64_t RowsBytes(const BITMAPINFOHEADER& h) {
  const int bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  if (h.biCompression != BI_RGB && !(h.biCompression == kBitFields && bits == 32)) return 0;
  if (h.biWidth <= 0 || h.biHeight == 0) return 0;
  return zv::platform::DibStride(h.biWidth, bits) * static_cast<uint64_t>(AbsHeight(h));
}

// True when the header describes rows that fit in its biSizeImage, or leaves biSizeImage 0
// (the usual value for uncompressed bitmaps: the size follows from the other fields).
inline bool HasValidRows(const BITMAPINFOHEADER& h) {
  const uint64_t rows = RowsBytes(h);
  return rows != 0 && rows <= UINT32_MAX && (h.biSizeImage == 0 || rows <= h.biSizeImage);
}

// Entries of the colour table that follow a caller's header in memory, as in a BITMAPINFO:
// biClrUsed when it is set and smaller than the full table, else the full table.
inline uint32_t SuppliedColours(const BITMAPINFOHEADER& h) {
  const uint32_t full = ColourCount(h.biBitCount);
  return h.biClrUsed != 0 && h.biClrUsed < full ? h.biClrUsed : full;
}

// The colour table behind a header given as the start of a BITMAPINFO.
inline const RGBQUAD* ColourTable(const BITMAPINFOHEADER* h) {
  return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) +
                                          sizeof(BITMAPINFOHEADER));
}

// Fills the 14 reserved bytes at the start of a buffer as a bitmap file header ("BM", the
// block's size, the offset of the pixel rows), so the block can be written out as a .bmp.
inline void PutFileHeader(uint8_t* buffer, uint64_t blockBytes, uint64_t bitsOffset) {
  using namespace zv::coding;
  PutU8(buffer, 'B');
  PutU8(buffer + 1, 'M');
  PutU32(buffer + 2, blockBytes > UINT32_MAX ? 0 : static_cast<uint32_t>(blockBytes));
  PutU32(buffer + 6, 0);
  PutU32(buffer + 10, static_cast<uint32_t>(bitsOffset));
}

}  // namespace zv::images
