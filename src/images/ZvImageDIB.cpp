/*
 * Keeps one bitmap in a single malloc'd block, with m_header and m_bits pointing into m_buffer.
 * The Create that takes a header allocates or refills that block; the overloads for plain rows and
 * for a platform bitmap build a header, call it with null bits, then write pixels through m_bits.
 * The JPEG overload lends the three pointers to Decode instead. m_lock is recursive, so an
 * overload keeps it across the nested Create and no other thread sees a half-filled picture. Input
 * refused by the checks leaves the held picture alone, while a failed allocation or bitmap
 * conversion after them empties the object.
 */
#include "zvreport/ZvImageDIB.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "foundation/ZvLogger.h"
#include "images/DibFormat.h"
#include "platform/ZvBitmap.h"
#include "zvreport/ZvImageJPEG.h"

namespace {

using zv::images::ColourCount;
using zv::images::HasValidRows;
using zv::images::kFileHeaderBytes;
using zv::images::kHeadersBytes;
using zv::images::kMaxSide;
using zv::images::RowsBytes;
using zv::images::SuppliedColours;

// A header with room for the largest colour table behind it, laid out as a BITMAPINFO.
struct FullBitmapInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
// The header and table are passed on as one BITMAPINFO, so there must be no padding between them.
static_assert(offsetof(FullBitmapInfo, colours) == sizeof(BITMAPINFOHEADER));

}  // namespace

CZvImageDIB::CZvImageDIB() {
  CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvImageDIB::CZvImageDIB", "");
}

CZvImageDIB::~CZvImageDIB() {
  Clear();
  CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvImageDIB::~CZvImageDIB", "");
}

// For 8 bits or less, the colour entries must follow the header in memory. Null bits give zeroed
// rows.
int CZvImageDIB::Create(const BITMAPINFOHEADER* header, const void* bits) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!header) return 0;
  BITMAPINFOHEADER h;
  // The header may sit in the block about to be overwritten or freed, so the code works from a
  // copy.
  memcpy(&h, header, sizeof h);
  if (!HasValidRows(h)) return 0;
  // Only the rows are kept: a caller's biSizeImage beyond them describes no pixel.
  const size_t rows = static_cast<size_t>(RowsBytes(h));
  h.biSizeImage = static_cast<uint32_t>(rows);
  const uint32_t colours = ColourCount(h.biBitCount);
  // An 8-bit header with biClrUsed 2 has a 1024-byte table, of which 8 bytes are read from the
  // caller.
  const size_t tableBytes = 4u * colours;
  const size_t suppliedBytes = 4u * SuppliedColours(h);
  const auto* callerTable = reinterpret_cast<const uint8_t*>(header) + sizeof(BITMAPINFOHEADER);

  // An equal bit count means an equal table size, so m_bits stays right. biSizeImage serves as the
  // capacity: after 12288 bytes of rows are replaced by 320, a later 12288 needs a new block.
  const bool reuse = m_buffer && m_header->biBitCount == h.biBitCount &&
                     m_header->biSizeImage >= h.biSizeImage;
  if (reuse) {
    // The caller's rows or table may lie inside this very block: move, do not copy.
    if (bits)
      memmove(m_bits, bits, rows);
    else
      memset(m_bits, 0, rows);
    memmove(reinterpret_cast<uint8_t*>(m_header) + sizeof(BITMAPINFOHEADER), callerTable,
            suppliedBytes);
  } else {
    // A fresh block is filled before the old one is freed, so a source inside it stays valid.
    auto* block = static_cast<uint8_t*>(malloc(kHeadersBytes + tableBytes + rows));
    if (!block) {
      Clear();
      return 0;
    }
    uint8_t* blockBits = block + kHeadersBytes + tableBytes;
    if (bits)
      memcpy(blockBits, bits, rows);
    else
      memset(blockBits, 0, rows);
    memcpy(block + kHeadersBytes, callerTable, suppliedBytes);
    free(m_buffer);
    m_buffer = block;
    m_header = reinterpret_cast<BITMAPINFOHEADER*>(block + kFileHeaderBytes);
    m_bits = blockBits;
  }
  memset(reinterpret_cast<uint8_t*>(m_header) + sizeof(BITMAPINFOHEADER) + suppliedBytes, 0,
         tableBytes - suppliedBytes);
  memcpy(m_header, &h, sizeof h);
  zv::images::PutFileHeader(m_buffer, kHeadersBytes + tableBytes + rows,
                            kHeadersBytes + tableBytes);
  return 1;
}

int CZvImageDIB::Create(int width, int height, int stride, int bitCount, const void* rows) {
  if ((bitCount != 24 && bitCount != 32) || width < 1 || height < 1 || width > kMaxSide ||
      height > kMaxSide)
    return 0;
  const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
  const size_t step = stride == 0 ? row : static_cast<size_t>(stride);
  // A negative stride turns into a huge step, which the second test alone would let through.
  if (stride < 0 || step < row) return 0;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;  // bottom-up: the caller's top row becomes the block's last
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bitCount);
  h.biCompression = BI_RGB;
  // Sides within the limit can still be too much together: 65535 x 65535 at 32 bits exceeds a
  // 32-bit biSizeImage.
  if (!HasValidRows(h)) return 0;

  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const auto* in = static_cast<const uint8_t*>(rows);
  // Rows that lie inside this very block would be overwritten as it is refilled: copy first.
  const size_t span = step * static_cast<size_t>(height - 1) + row;
  uint8_t* copy = nullptr;
  if (in && m_buffer) {
    const auto from = reinterpret_cast<uintptr_t>(in);
    const auto blockStart = reinterpret_cast<uintptr_t>(m_buffer);
    const auto blockEnd = reinterpret_cast<uintptr_t>(m_bits) + m_header->biSizeImage;
    // Overlap of two half-open ranges. The span stops at the last row's pixels: 13 x 5 at 24 bits
    // with stride 44 is 44 * 4 + 39 = 215 bytes.
    if (from < blockEnd && from + span > blockStart) {
      copy = static_cast<uint8_t*>(malloc(span));
      if (!copy) {
        Clear();
        return 0;
      }
      memcpy(copy, in, span);
      in = copy;
    }
  }
  // The rows start zeroed, so the padding of every row is 0.
  const int created = Create(&h, nullptr);
  if (created && in) {
    // With 13 x 5 at 24 bits, 39 pixel bytes go into 40-byte lines, and caller row 0 lands at
    // offset 160.
    const size_t dibStride = static_cast<size_t>(zv::platform::DibStride(width, bitCount));
    for (int y = 0; y < height; ++y)
      memcpy(m_bits + dibStride * static_cast<size_t>(height - 1 - y),
             in + step * static_cast<size_t>(y), row);
  }
  free(copy);
  return created;
}

int CZvImageDIB::Create(HBITMAP bitmap, const BITMAPINFOHEADER* format) {
  if (!bitmap) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  FullBitmapInfo info;
  memset(&info, 0, sizeof info);
  if (!format) {
    // The whole bitmap as 24-bit bottom-up rows.
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // Without a buffer this call only fills in the header, which supplies the dimensions used
    // below.
    if (zv::platform::GetDIBits(bitmap, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&info)) ==
        0)
      return 0;
    info.header.biCompression = BI_RGB;
    info.header.biBitCount = 24;
    // A width of 641 gives (15384 + 31) / 8 = 1926, rounded down to 1924 bytes per row.
    info.header.biSizeImage = static_cast<uint32_t>(
        (((static_cast<uint64_t>(info.header.biWidth) * 24 + 31) / 8) & ~uint64_t{3}) *
        static_cast<uint64_t>(info.header.biHeight));
    if (!HasValidRows(info.header) || !Create(&info.header, nullptr)) return 0;
    const int lines = info.header.biHeight;
    if (zv::platform::GetDIBits(bitmap, 0, static_cast<unsigned>(lines), m_bits,
                                reinterpret_cast<BITMAPINFO*>(&info)) != lines) {
      // Create has already replaced the earlier picture, so a partial copy is dropped rather than
      // kept.
      Clear();
      return 0;
    }
    return 1;
  }

  // Stretched onto the caller's format; the rows' size comes from the format's dimensions.
  memcpy(&info.header, format, sizeof(BITMAPINFOHEADER));
  const uint64_t rows = RowsBytes(info.header);
  // RowsBytes accepts 32-bit colour masks, but only plain BI_RGB is taken here.
  if (rows == 0 || rows > UINT32_MAX || info.header.biCompression != BI_RGB) return 0;
  info.header.biSizeImage = static_cast<uint32_t>(rows);
  // Copied before Create, because the format may be this object's own header. At most 256 entries
  // are read, so they fit.
  memcpy(info.colours, reinterpret_cast<const uint8_t*>(format) + sizeof(BITMAPINFOHEADER),
         4u * SuppliedColours(info.header));
  if (!Create(&info.header, nullptr)) return 0;
  if (!zv::platform::StretchBitmapToDIB(bitmap, reinterpret_cast<const BITMAPINFO*>(&info),
                                        m_bits)) {
    Clear();
    return 0;
  }
  return 1;
}

int CZvImageDIB::Create(const CZvImageJPEG* jpeg) {
  if (!jpeg) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  void* buffer = m_buffer;
  BITMAPINFOHEADER* header = m_header;
  uint8_t* bits = m_bits;
  const int result = jpeg->Decode(&buffer, &header, &bits);
  // Stored back even when Decode fails, so the members follow whatever it did to the block. Clear
  // later releases it with free.
  m_buffer = static_cast<uint8_t*>(buffer);
  m_header = header;
  m_bits = bits;
  return result;
}

// Resets the three pointers together, since a non-null m_buffer is taken to mean that m_header and
// m_bits are valid. Pointers obtained earlier dangle afterwards.
void CZvImageDIB::Clear() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  free(m_buffer);
  m_buffer = nullptr;
  m_header = nullptr;
  m_bits = nullptr;
}
