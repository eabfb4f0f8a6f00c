/*
 * Holds pictures as packed top-down rows of four bytes a pixel and converts them to DIBs.
 * ZvCreateBitmap copies the caller's rows without their stride padding, so SourceRow can find a
 * row from the width alone. GetDIBits copies at the same size, while StretchBitmapToDIB picks a
 * source pixel for each target pixel and reduces it to the wanted depth, through NearestColour for
 * palette formats. Both walk the DIB in memory order and turn the line into a source row according
 * to the sign of the height.
 */
#include "platform/ZvBitmap.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps a packed row at 262140 bytes or less, so that it fits the int stride.
constexpr int kMaxSide = 65535;

// The factors are widened before multiplying, because the offset in a large bitmap can pass the
// range of int. topRow must lie in 0 to height - 1.
const uint8_t* SourceRow(const ZvBitmap* bitmap, int64_t topRow) {
  return bitmap->pixels + static_cast<size_t>(topRow) * static_cast<size_t>(bitmap->width) * 4;
}

// Index of the colour table entry nearest to (r, g, b) in squared distance.
uint8_t NearestColour(const RGBQUAD* table, int count, int r, int g, int b) {
  int best = 0;
  // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is always
  // taken. The strict comparison below lets the lower index win a tie.
  int bestDistance = 1 << 30;
  for (int i = 0; i < count; ++i) {
    int dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
    int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

HBITMAP ZvCreateBitmap(int width, int height, const void* pixels, int stride) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  const size_t row = static_cast<size_t>(width) * 4;
  // Zero stands for rows without padding.
  if (stride == 0) stride = static_cast<int>(row);
  if (stride < 0 || static_cast<size_t>(stride) < row) return nullptr;
  auto* bitmap = static_cast<ZvBitmap*>(calloc(1, sizeof(ZvBitmap)));
  if (!bitmap) return nullptr;
  const size_t bytes = row * static_cast<size_t>(height);
  // Without source pixels the picture starts zeroed; with them the copy below fills every byte, so
  // clearing would be wasted.
  bitmap->pixels = static_cast<uint8_t*>(pixels ? malloc(bytes) : calloc(1, bytes));
  if (!bitmap->pixels) {
    free(bitmap);
    return nullptr;
  }
  bitmap->width = width;
  bitmap->height = height;
  if (pixels) {
    const auto* in = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < height; ++y)
      memcpy(bitmap->pixels + row * static_cast<size_t>(y),
             in + static_cast<size_t>(stride) * static_cast<size_t>(y), row);
  }
  return bitmap;
}

int ZvDeleteBitmap(HBITMAP bitmap) {
  if (!bitmap) return 0;
  free(bitmap->pixels);
  free(bitmap);
  return 1;
}

namespace zv::platform {

int GetDIBits(HBITMAP bitmap, unsigned startScan, unsigned scanLines, void* bits,
              BITMAPINFO* info) {
  if (!bitmap || !bitmap->pixels || !info) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits) {
    memset(&h, 0, sizeof h);
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = bitmap->width;
    h.biHeight = bitmap->height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<uint32_t>(DibStride(bitmap->width, 32) *
                                          static_cast<uint64_t>(bitmap->height));
    return 1;
  }
  // Negated in 64 bits, since the lowest 32-bit height has no positive counterpart.
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (h.biWidth != bitmap->width || height != bitmap->height || h.biCompression != BI_RGB ||
      (h.biBitCount != 24 && h.biBitCount != 32))
    return 0;
  if (startScan >= static_cast<unsigned>(height)) return 0;
  // Compared by subtraction, as startScan + scanLines could wrap. With height 2, start 1 and 5
  // lines asked, one line is written.
  if (scanLines > static_cast<unsigned>(height) - startScan)
    scanLines = static_cast<unsigned>(height) - startScan;
  const bool bottomUp = h.biHeight > 0;
  const size_t stride = static_cast<size_t>(DibStride(h.biWidth, h.biBitCount));
  const int width = bitmap->width;
  auto* out = static_cast<uint8_t*>(bits);
  for (unsigned line = 0; line < scanLines; ++line) {
    const int64_t dibLine = static_cast<int64_t>(startScan) + line;
    const int64_t topRow = bottomUp ? height - 1 - dibLine : dibLine;
    const uint8_t* src = SourceRow(bitmap, topRow);
    uint8_t* dst = out + stride * line;
    if (h.biBitCount == 32) {
      memcpy(dst, src, static_cast<size_t>(width) * 4);
    } else {
      for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
      // dst now stands just past the last pixel, so this clears the padding: at width 3, 12 - 9 =
      // 3 bytes.
      memset(dst, 0, stride - static_cast<size_t>(width) * 3);
    }
  }
  return static_cast<int>(scanLines);
}

bool StretchBitmapToDIB(HBITMAP bitmap, const BITMAPINFO* format, void* bits) {
  if (!bitmap || !bitmap->pixels || !format || !bits) return false;
  const BITMAPINFOHEADER& h = format->bmiHeader;
  const int bitCount = h.biBitCount;
  // Refusing a zero width or height also keeps the scaling divisions below defined.
  if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32)
    return false;
  const int64_t width = h.biWidth;
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  const bool bottomUp = h.biHeight > 0;
  const size_t stride = static_cast<size_t>(DibStride(width, bitCount));

  const RGBQUAD* table = nullptr;
  int tableCount = 0;
  if (bitCount <= 8) {
    table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(format) +
                                             sizeof(BITMAPINFOHEADER));
    tableCount = 1 << bitCount;
    // A larger biClrUsed is ignored, so an index always fits in bitCount bits.
    if (h.biClrUsed != 0 && h.biClrUsed < static_cast<uint32_t>(tableCount))
      tableCount = static_cast<int>(h.biClrUsed);
  }

  auto* out = static_cast<uint8_t*>(bits);
  for (int64_t line = 0; line < height; ++line) {
    const int64_t topRow = bottomUp ? height - 1 - line : line;
    // Multiplying before dividing spreads the rows evenly: 2 source rows stretched to 4 give 0, 0,
    // 1, 1. As topRow is below height, the result stays below the bitmap's height; columns work
    // the same way.
    const uint8_t* src = SourceRow(bitmap, topRow * bitmap->height / height);
    uint8_t* dst = out + stride * static_cast<size_t>(line);
    // Needed before the pixels, because palette indices are ORed into their bytes, and it leaves
    // the padding zero.
    memset(dst, 0, stride);
    for (int64_t x = 0; x < width; ++x) {
      const uint8_t* p = src + (x * bitmap->width / width) * 4;
      switch (bitCount) {
        case 32:
          memcpy(dst + x * 4, p, 4);
          break;
        case 24:
          memcpy(dst + x * 3, p, 3);
          break;
        case 16: {
          // Bytes lie in the order blue, green, red. The top five bits of each are kept, so white
          // gives 31, 31, 31, or 0x7FFF, stored low byte first as FF 7F.
          const unsigned v = ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3);
          dst[x * 2] = static_cast<uint8_t>(v);
          dst[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          break;
        }
        default: {
          const unsigned index = NearestColour(table, tableCount, p[2], p[1], p[0]);
          const int64_t bit = x * bitCount;
          // Puts the first pixel in the high bits: at 4 bits, pixel 0 shifts by 4 and pixel 1 by
          // 0; at 8 bits the shift is always 0.
          const int shift = 8 - bitCount - static_cast<int>(bit % 8);
          dst[bit / 8] = static_cast<uint8_t>(dst[bit / 8] | (index << shift));
          break;
        }
      }
    }
  }
  return true;
}

}  // namespace zv::platform
