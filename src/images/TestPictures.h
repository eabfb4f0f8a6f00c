// Test pictures for the image tests: a synthetic frame (gradients, shapes and mild noise, never
// a flat colour) kept as plain top-down BGR pixels, converted to DIB rows of any bit count and
// orientation, and compared back with a tolerance. Test-only; no state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/ZvBitmap.h"
#include "zvreport/PlatformTypes.h"

namespace zv::test {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;  // top-down, width * 3 bytes per row, no padding

  uint8_t* At(int x, int y) { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* At(int x, int y) const { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Gradients with a disc, a bar and a little noise; `smooth` leaves out the hard edges.
inline Picture MakePicture(int width, int height, uint32_t seed = 1, bool smooth = false) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int b = 40 + 160 * x / std::max(1, width - 1);
      int g = 30 + 180 * y / std::max(1, height - 1);
      int r = 200 - 120 * (x + y) / std::max(1, width + height - 2);
      if (!smooth) {
        const int dx = x - width / 3, dy = y - height / 2, radius = std::min(width, height) / 4;
        if (dx * dx + dy * dy < radius * radius) r = 230, g = 60, b = 50;
        if (x > width * 2 / 3 && x < width * 2 / 3 + std::max(2, width / 10)) r = g = b = 20;
        r += noise(random), g += noise(random), b += noise(random);
      }
      uint8_t* px = p.At(x, y);
      px[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      px[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    }
  }
  return p;
}

// The grey value an 8-bit DIB of the picture carries.
inline uint8_t Grey(const uint8_t* bgr) {
  return static_cast<uint8_t>((bgr[0] + 2 * bgr[1] + bgr[2]) / 4);
}

// A header copy whose 32-bit fields are naturally aligned. Headers inside a bitmap block sit
// 14 bytes in, so only 2-aligned; the library reads their fields by value, but a test that
// binds references to them (EXPECT_EQ) reads them through this copy.
struct alignas(8) AlignedHeader : BITMAPINFOHEADER {};
inline AlignedHeader HeaderOf(const BITMAPINFOHEADER* h) {
  AlignedHeader copy;
  memcpy(static_cast<BITMAPINFOHEADER*>(&copy), h, sizeof(BITMAPINFOHEADER));
  return copy;
}

inline BITMAPINFOHEADER MakeHeader(int width, int height, int bitCount, bool bottomUp) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = bottomUp ? height : -height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bitCount);
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<uint32_t>(zv::platform::DibStride(width, bitCount) * height);
  return h;
}

// A header followed by its colour table, as a BITMAPINFO lays them out. The table is the grey
// ramp, which gives MakeRows' 8-bit rows their grey values; above 8 bits it is not read.
struct BitmapInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
inline BitmapInfo MakeInfo(int width, int height, int bitCount, bool bottomUp) {
  BitmapInfo info;
  info.header = MakeHeader(width, height, bitCount, bottomUp);
  for (int i = 0; i < 256; ++i)
    info.colours[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                              static_cast<uint8_t>(i), 0};
  return info;
}

// DIB rows of the picture: 8 bits grey, 16 bits 5-5-5, 24 bits BGR, 32 bits BGR + 0x80.
inline std::vector<uint8_t> MakeRows(const Picture& p, int bitCount, bool bottomUp) {
  const size_t stride = zv::platform::DibStride(p.width, bitCount);
  std::vector<uint8_t> rows(stride * p.height, 0xEE);  // padding bytes marked
  for (int line = 0; line < p.height; ++line) {
    const int y = bottomUp ? p.height - 1 - line : line;
    uint8_t* d = &rows[stride * line];
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* s = p.At(x, y);
      switch (bitCount) {
        case 8:
          d[x] = Grey(s);
          break;
        case 16: {
          const unsigned v = ((s[2] >> 3) << 10) | ((s[1] >> 3) << 5) | (s[0] >> 3);
          d[2 * x] = static_cast<uint8_t>(v);
          d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          break;
        }
        case 24:
          std::copy(s, s + 3, d + 3 * x);
          break;
        case 32:
          std::copy(s, s + 3, d + 4 * x);
          d[4 * x + 3] = 0x80;
          break;
      }
    }
  }
  return rows;
}

struct Difference {
  double mean = 0;  // mean absolute difference per channel
  int max = 0;
};

// Compares 24-bit bottom-up rows (as decoding gives them) with the picture; `grey` compares
// every channel with the picture's grey value.
inline Difference Compare(const Picture& p, const uint8_t* rows, bool grey = false) {
  const size_t stride = zv::platform::DibStride(p.width, 24);
  Difference d;
  double sum = 0;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = rows + stride * (p.height - 1 - y);
    for (int x = 0; x < p.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int want = grey ? Grey(p.At(x, y)) : p.At(x, y)[c];
        const int diff = std::abs(row[3 * x + c] - want);
        sum += diff;
        d.max = std::max(d.max, diff);
      }
    }
  }
  d.mean = sum / (3.0 * p.width * p.height);
  return d;
}

}  // namespace zv::test
