/*
 * Draws small bitmaps into a memory painter and checks single pixels, mostly on both sides of an
 * edge, so that placement, orientation and colour are pinned exactly. A typical test fills a DIB,
 * creates a CZvMemoryDC, calls Draw and reads the result through GetBitmap. The checks rely on a
 * newly created surface being black, so a test that draws again calls Create first. The last test
 * covers the paths that draw nothing, through the return value and the log.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/LogCapture.h"
#include "support/MemorySiteProvider.h"
#include "ui/ZvMemoryDC.h"
#include "zvreport/ZvImageDIB.h"

namespace {

using zv::test::LogCapture;
using zv::test::TestPicture;

// The tolerance applies to each channel separately: the default 40 allows for scaling and decoding
// differences, while 0 demands the exact colour.
bool Near(QRgb pixel, int r, int g, int b, int tolerance = 40) {
  return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
         std::abs(qBlue(pixel) - b) <= tolerance;
}
// The mask drops the alpha byte, so opaque and transparent black both count.
bool Black(QRgb pixel) { return (pixel & 0xFFFFFF) == 0; }

// A DIB of one colour, or of the test pattern (white top row, red left, blue right).
void MakeDib(CZvImageDIB& dib, int width, int height, bool pattern = true) {
  // Without the pattern both halves get the same green, but the top row stays white.
  TestPicture picture(width, height, pattern ? 0xFF0000u : 0x00FF00u,
                      pattern ? 0x0000FFu : 0x00FF00u);
  ASSERT_EQ(dib.Create(&picture.header, picture.bits.data()), 1);
}

TEST(ZvImageDIBDraw, StretchCoversExactlyTheRectangle) {
  CZvImageDIB dib;
  MakeDib(dib, 320, 240, false);
  CZvMemoryDC dc;
  dc.Create(300, 200, 0);
  const RECT rect{0, 0, 200, 100};
  EXPECT_EQ(dib.Draw(dc.GetSafeHdc(), &rect, 1, 0), 1);
  const QImage& image = dc.GetBitmap();
  EXPECT_TRUE(Near(image.pixel(0, 50), 0, 255, 0));
  EXPECT_TRUE(Near(image.pixel(199, 99), 0, 255, 0));
  // The white first row may blend into the top of the shrunken picture, so green and white both
  // pass here.
  EXPECT_TRUE(Near(image.pixel(100, 1), 0, 255, 0) || Near(image.pixel(100, 1), 255, 255, 255));
  // Right and bottom are exclusive: column 200 and row 100 are the first ones outside.
  EXPECT_TRUE(Black(image.pixel(200, 50)));
  EXPECT_TRUE(Black(image.pixel(100, 100)));
  EXPECT_TRUE(Black(image.pixel(200, 100)));
}

TEST(ZvImageDIBDraw, UnscaledDrawIsCentredInTheRectangle) {
  CZvImageDIB dib;
  MakeDib(dib, 100, 50, false);
  CZvMemoryDC dc;
  dc.Create(400, 300, 0);
  // The rectangle is 300 x 150, so a 100 x 50 picture starts at 10 + (300 - 100) / 2 = 110 and 20
  // + (150 - 50) / 2 = 70, and its last pixel is (209, 119).
  const RECT rect{10, 20, 310, 170};
  EXPECT_EQ(dib.Draw(dc.GetSafeHdc(), &rect, 0, 0), 1);
  const QImage& image = dc.GetBitmap();
  EXPECT_FALSE(Black(image.pixel(110, 70)));
  EXPECT_TRUE(Black(image.pixel(109, 70)));
  EXPECT_TRUE(Black(image.pixel(110, 69)));
  EXPECT_FALSE(Black(image.pixel(209, 119)));
  EXPECT_TRUE(Black(image.pixel(210, 119)));
  EXPECT_TRUE(Black(image.pixel(209, 120)));
}

TEST(ZvImageDIBDraw, LargerPictureOverhangsEquallyAndNullRectIsItsOwnSize) {
  CZvImageDIB dib;
  MakeDib(dib, 40, 20, false);
  CZvMemoryDC dc;
  dc.Create(60, 60, 0);
  const RECT small{20, 20, 30, 30};  // 10 x 10: the picture starts 15 and 5 before it
  dib.Draw(dc.GetSafeHdc(), &small, 0, 0);
  EXPECT_FALSE(Black(dc.GetBitmap().pixel(5, 15)));
  EXPECT_TRUE(Black(dc.GetBitmap().pixel(4, 15)));
  EXPECT_TRUE(Black(dc.GetBitmap().pixel(5, 14)));
  dc.Create(60, 60, 0);
  // A null rectangle becomes 0, 0, 40, 20, so even with stretch set the picture keeps its size.
  dib.Draw(dc.GetSafeHdc(), nullptr, 1, 0);
  EXPECT_FALSE(Black(dc.GetBitmap().pixel(39, 19)));
  EXPECT_TRUE(Black(dc.GetBitmap().pixel(40, 19)));
  EXPECT_TRUE(Black(dc.GetBitmap().pixel(39, 20)));
}

TEST(ZvImageDIBDraw, FlipDrawsUpsideDownOnlyForThatCall) {
  CZvImageDIB dib;
  MakeDib(dib, 40, 20);  // white top row
  CZvMemoryDC dc;
  const RECT rect{0, 0, 40, 20};
  // The third pass, unflipped again, would fail if the flip had changed the stored picture.
  for (int flip : {0, 1, 0}) {
    dc.Create(40, 20, 0);
    dib.Draw(dc.GetSafeHdc(), &rect, 0, flip);
    const QImage& image = dc.GetBitmap();
    const int white = flip ? 19 : 0;
    const int other = flip ? 0 : 19;
    // Unscaled drawing blends no pixels, so the colours must match exactly.
    EXPECT_TRUE(Near(image.pixel(5, white), 255, 255, 255, 0)) << "flip " << flip;
    EXPECT_TRUE(Near(image.pixel(5, other), 255, 0, 0, 0)) << "flip " << flip;
    EXPECT_TRUE(Near(image.pixel(35, other), 0, 0, 255, 0)) << "flip " << flip;
  }
  // GetHeader gives a pointer to the object's header, so the lock is held while it is read.
  std::lock_guard<std::recursive_mutex> guard(dib.GetLock());
  const int32_t height = dib.GetHeader()->biHeight;  // the header is packed: read by value
  EXPECT_EQ(height, 20);
}

TEST(ZvImageDIBDraw, PaletteAndWideFormatsDrawTheirColours) {
  // 8 bits: a 4 x 2 picture, colour 1 (green) on the bottom row, 2 (blue) on the top row.
  struct {
    BITMAPINFOHEADER header;
    // The colours must follow the header directly, because Draw looks for the table right behind
    // it.
    RGBQUAD colours[256];
  } info = {};
  info.header.biSize = 40;
  info.header.biWidth = 4;
  info.header.biHeight = 2;
  info.header.biPlanes = 1;
  info.header.biBitCount = 8;
  info.header.biSizeImage = 8;
  // RGBQUAD stores blue first: {0, 255, 0} is green and {255, 0, 0} is blue.
  info.colours[1] = RGBQUAD{0, 255, 0, 0};
  info.colours[2] = RGBQUAD{255, 0, 0, 0};
  // A positive height means the first four bytes are the bottom row, so index 1 shows at y = 1 and
  // index 2 at y = 0.
  const uint8_t rows8[8] = {1, 1, 1, 1, 2, 2, 2, 2};
  CZvImageDIB dib;
  ASSERT_EQ(dib.Create(&info.header, rows8), 1);
  CZvMemoryDC dc;
  dc.Create(4, 2, 0);
  dib.Draw(dc.GetSafeHdc(), nullptr, 0, 0);
  EXPECT_EQ(dc.GetBitmap().pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(dc.GetBitmap().pixel(0, 1) & 0xFFFFFF, 0x00FF00u);

  // 32 bits, top-down: blue, green, red, unused.
  BITMAPINFOHEADER h32 = {};
  h32.biSize = 40;
  h32.biWidth = 2;
  h32.biHeight = -1;
  h32.biPlanes = 1;
  h32.biBitCount = 32;
  h32.biSizeImage = 8;
  const uint8_t rows32[8] = {0, 0, 255, 0, 255, 0, 0, 0};
  ASSERT_EQ(dib.Create(&h32, rows32), 1);
  dc.Create(2, 1, 0);
  dib.Draw(dc.GetSafeHdc(), nullptr, 0, 0);
  EXPECT_EQ(dc.GetBitmap().pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(dc.GetBitmap().pixel(1, 0) & 0xFFFFFF, 0x0000FFu);

  // 4 bits: two pixels, colours 2 and 1.
  BITMAPINFOHEADER& h4 = info.header;
  // h4 refers to info.header, so the colour table filled for the 8-bit case serves here too.
  h4.biBitCount = 4;
  h4.biWidth = 2;
  h4.biHeight = 1;
  // Two 4-bit pixels need one byte, but each row is padded to four.
  h4.biSizeImage = 4;
  // The high half of the byte is the left pixel: 0x21 gives colour 2, then colour 1.
  const uint8_t rows4[4] = {0x21, 0, 0, 0};
  ASSERT_EQ(dib.Create(&info.header, rows4), 1);
  dc.Create(2, 1, 0);
  dib.Draw(dc.GetSafeHdc(), nullptr, 0, 0);
  EXPECT_EQ(dc.GetBitmap().pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(dc.GetBitmap().pixel(1, 0) & 0xFFFFFF, 0x00FF00u);
}

TEST(ZvImageDIBDraw, EmptyObjectDrawsNothingAndAMissingPainterIsLogged) {
  CZvImageDIB empty;
  CZvMemoryDC dc;
  dc.Create(10, 10, 0);
  // Without a picture Draw returns 0 before it looks at the painter.
  EXPECT_EQ(empty.Draw(dc.GetSafeHdc(), nullptr, 1, 0), 0);

  CZvImageDIB dib;
  MakeDib(dib, 8, 8);
  LogCapture capture(12);
  const RECT rect{1, 2, 3, 4};
  // A null painter still returns 1; only the error line in the log tells that nothing was drawn.
  EXPECT_EQ(dib.Draw(nullptr, &rect, 1, 0), 1);
  EXPECT_TRUE(capture.Contains("CZvImageDIB::Draw", "(1,2,3,4),1"));
  EXPECT_TRUE(capture.Contains("CZvImageDIB::Draw", "GetLastError=0, Bytes: "));
  // SI is 8 pixels x 3 bytes = 24 per row, already a multiple of four, times 8 rows = 192.
  EXPECT_TRUE(capture.Contains("CZvImageDIB::Draw", "(W:8,H:8,BC:24,SI:192,C:0,P:1,S:40,"));
}

}  // namespace
