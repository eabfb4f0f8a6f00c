/*
 * Checks bitmap creation and both DIB conversions on pictures small enough to work out the
 * expected bytes by hand. Conversions are compared at chosen bytes that show row order, padding
 * and bit packing. A test reuses one header and alters it between calls, so its steps depend on
 * their order.
 */
#include "platform/ZvBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using zv::platform::DibStride;
using zv::platform::GetDIBits;

TEST(PlatformZvBitmap, CreateRefusesBadSizesAndDeletesNull) {
  EXPECT_EQ(nullptr, ZvCreateBitmap(0, 5, nullptr, 0));
  EXPECT_EQ(nullptr, ZvCreateBitmap(5, -1, nullptr, 0));
  EXPECT_EQ(nullptr, ZvCreateBitmap(65536, 1, nullptr, 0));
  EXPECT_EQ(nullptr, ZvCreateBitmap(4, 4, nullptr, 15));  // stride shorter than a row
  EXPECT_EQ(0, ZvDeleteBitmap(nullptr));
  EXPECT_EQ(4u, DibStride(1, 24));
  // 641 pixels take 1923 bytes, which round up to 1924.
  EXPECT_EQ(1924u, DibStride(641, 24));
  EXPECT_EQ(4u, DibStride(3, 8));
  EXPECT_EQ(4u, DibStride(32, 1));
}

// A bitmap with a stride wider than its rows, read back as 24 and 32 bits in both orders.
TEST(PlatformZvBitmap, GetDIBitsReadsEveryOrderAndDepth) {
  const int width = 3, height = 2, stride = 16;
  std::vector<uint8_t> pixels(stride * height, 0);
  // Each byte tells its place: 10 * y + x, plus 100 in the fourth byte, so a swapped row, pixel or
  // channel shows up.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) pixels[y * stride + x * 4 + c] = uint8_t(10 * y + x + 100 * (c == 3));
  HBITMAP bitmap = ZvCreateBitmap(width, height, pixels.data(), stride);
  ASSERT_NE(nullptr, bitmap);

  BITMAPINFO info{};
  // This call also fills the header that the reads below start from.
  ASSERT_EQ(1, GetDIBits(bitmap, 0, 0, nullptr, &info));
  EXPECT_EQ(3, info.bmiHeader.biWidth);
  EXPECT_EQ(2, info.bmiHeader.biHeight);
  EXPECT_EQ(32, info.bmiHeader.biBitCount);

  info.bmiHeader.biBitCount = 24;
  // Three pixels take 9 bytes, padded to 12. The 0xEE filling proves that the zero found in the
  // padding was written.
  std::vector<uint8_t> rows(12 * 2, 0xEE);
  ASSERT_EQ(2, GetDIBits(bitmap, 0, 2, rows.data(), &info));
  EXPECT_EQ(10, rows[0]);   // bottom-up: the bottom row first
  // The second line is the top row, and byte 6 starts its third pixel: 10 * 0 + 2.
  EXPECT_EQ(2, rows[12 + 6]);
  EXPECT_EQ(0, rows[9]);    // padding
  ASSERT_EQ(1, GetDIBits(bitmap, 1, 5, rows.data(), &info));  // clipped to the last line
  EXPECT_EQ(0, rows[0]);

  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biHeight = -2;
  std::vector<uint8_t> rows32(24, 0);
  ASSERT_EQ(2, GetDIBits(bitmap, 0, 2, rows32.data(), &info));
  EXPECT_EQ(0, rows32[0]);
  // Top-down, the second line is row 1, so its third pixel holds 10 + 2.
  EXPECT_EQ(12, rows32[12 + 8]);

  info.bmiHeader.biWidth = 4;  // not the bitmap's size
  EXPECT_EQ(0, GetDIBits(bitmap, 0, 2, rows32.data(), &info));
  // Put back so that the depth alone causes the next refusal.
  info.bmiHeader.biWidth = 3;
  info.bmiHeader.biBitCount = 16;
  EXPECT_EQ(0, GetDIBits(bitmap, 0, 2, rows32.data(), &info));
  EXPECT_EQ(0, GetDIBits(nullptr, 0, 0, nullptr, &info));
  EXPECT_EQ(1, ZvDeleteBitmap(bitmap));
}

// 1- and 4-bit formats pack the nearest colour's index, first pixel in the high bits.
TEST(PlatformZvBitmap, StretchPacksPaletteFormats) {
  std::vector<uint8_t> pixels = {0, 0, 0, 0, 255, 255, 255, 0, 250, 250, 250, 0};
  HBITMAP bitmap = ZvCreateBitmap(3, 1, pixels.data(), 0);
  // Places the colours directly behind the header, where the conversion looks for them, with
  // enough entries for 4 bits.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[16];
  } info{};
  info.header.biSize = 40;
  info.header.biWidth = 3;
  info.header.biHeight = 1;
  info.header.biPlanes = 1;
  info.header.biBitCount = 1;
  info.colours[1] = RGBQUAD{255, 255, 255, 0};
  uint8_t bits[4] = {};
  ASSERT_TRUE(zv::platform::StretchBitmapToDIB(bitmap, reinterpret_cast<BITMAPINFO*>(&info), bits));
  // Black, white and near-white become 0, 1, 1, which fill the byte from the top as 0110 0000.
  EXPECT_EQ(0x60, bits[0]);
  info.header.biBitCount = 4;
  info.colours[7] = RGBQUAD{250, 250, 250, 0};
  ASSERT_TRUE(zv::platform::StretchBitmapToDIB(bitmap, reinterpret_cast<BITMAPINFO*>(&info), bits));
  // Entry 7 now matches 250 exactly, so the indices are 0, 1, 7, two to a byte.
  EXPECT_EQ(0x01, bits[0]);
  EXPECT_EQ(0x70, bits[1]);
  info.header.biBitCount = 2;
  EXPECT_FALSE(zv::platform::StretchBitmapToDIB(bitmap, reinterpret_cast<BITMAPINFO*>(&info), bits));
  ZvDeleteBitmap(bitmap);
}
