#include "zvreport/ZvImageDIB.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/Coding.h"
#include "foundation/ZvLogger.h"
#include "images/TestPictures.h"
#include "platform/ZvBitmap.h"
#include "support/LogCapture.h"
#include "zvreport/ZvBitmap.h"
#include "zvreport/ZvImageJPEG.h"

using zv::test::BitmapInfo;
using zv::test::Compare;
using zv::test::HeaderOf;
using zv::test::LogCapture;
using zv::test::MakeHeader;
using zv::test::MakeInfo;
using zv::test::MakePicture;
using zv::test::MakeRows;
using zv::test::Picture;

namespace {

// A 32-bit BGRX platform bitmap of the picture, deleted with the object.
struct Bitmap {
  HBITMAP handle = nullptr;
  explicit Bitmap(const Picture& p) {
    std::vector<uint8_t> bgrx(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        memcpy(&bgrx[(static_cast<size_t>(y) * p.width + x) * 4], p.At(x, y), 3);
        bgrx[(static_cast<size_t>(y) * p.width + x) * 4 + 3] = 0x55;
      }
    handle = ZvCreateBitmap(p.width, p.height, bgrx.data(), 0);
  }
  ~Bitmap() { ZvDeleteBitmap(handle); }
};

}  // namespace

TEST(ZvImageDIB, ConstructorAndDestructorLogTheirNames) {
  LogCapture capture(LOG_DETAIL);
  { CZvImageDIB dib; }
  EXPECT_TRUE(capture.Contains("CZvImageDIB::CZvImageDIB"));
  EXPECT_TRUE(capture.Contains("CZvImageDIB::~CZvImageDIB"));
}

// 8 bits: the 1024-byte colour table is copied and the rows start right after it.
TEST(ZvImageDIB, CreateCopiesHeaderColourTableAndRows) {
  const Picture picture = MakePicture(13, 5, 1);
  BitmapInfo info = MakeInfo(13, 5, 8, true);
  const std::vector<uint8_t> rows = MakeRows(picture, 8, true);
  CZvImageDIB dib;
  ASSERT_EQ(1, dib.Create(&info.header, rows.data()));
  const BITMAPINFOHEADER* h = dib.GetHeader();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, memcmp(h, &info.header, sizeof info.header));
  EXPECT_EQ(0, memcmp(h + 1, info.colours, 1024));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(h) + 40 + 1024, dib.GetBits());
  EXPECT_EQ(0, memcmp(dib.GetBits(), rows.data(), rows.size()));
  // The reserved bytes hold a bitmap file header: "BM", block size, offset of the rows.
  const uint8_t* block = reinterpret_cast<const uint8_t*>(h) - 14;
  EXPECT_EQ(0, memcmp(block, "BM", 2));
  EXPECT_EQ(54u + 1024 + 16 * 5, zv::coding::GetU32(block + 2));
  EXPECT_EQ(54u + 1024, zv::coding::GetU32(block + 10));

  // A short colour table (biClrUsed entries) is completed with zeros, never over-read.
  BitmapInfo shortTable = MakeInfo(13, 5, 8, true);
  shortTable.header.biClrUsed = 2;
  auto* exact = static_cast<uint8_t*>(malloc(40 + 8));
  memcpy(exact, &shortTable, 48);
  ASSERT_EQ(1, dib.Create(reinterpret_cast<BITMAPINFOHEADER*>(exact), rows.data()));
  free(exact);
  const auto* table = reinterpret_cast<const RGBQUAD*>(dib.GetHeader() + 1);
  EXPECT_EQ(1, table[1].rgbRed);
  EXPECT_EQ(0, table[2].rgbRed);
  EXPECT_EQ(0, table[255].rgbRed);
}

TEST(ZvImageDIB, NullBitsGiveZeroedRows) {
  CZvImageDIB dib;
  BITMAPINFOHEADER header = MakeHeader(7, 3, 24, false);
  const std::vector<uint8_t> rows(header.biSizeImage, 0xAB);
  ASSERT_EQ(1, dib.Create(&header, rows.data()));
  ASSERT_EQ(1, dib.Create(&header, nullptr));  // reuses the block
  EXPECT_EQ(-3, HeaderOf(dib.GetHeader()).biHeight);
  for (uint32_t i = 0; i < header.biSizeImage; ++i) ASSERT_EQ(0, dib.GetBits()[i]) << i;
}

// The block is reused for the same bit count and rows that are not larger, replaced otherwise.
TEST(ZvImageDIB, BlockReuse) {
  CZvImageDIB dib;
  BITMAPINFOHEADER big = MakeHeader(64, 64, 24, true);
  ASSERT_EQ(1, dib.Create(&big, nullptr));
  const uint8_t* bits = dib.GetBits();
  BITMAPINFOHEADER small = MakeHeader(10, 10, 24, true);
  const std::vector<uint8_t> rows(small.biSizeImage, 7);
  ASSERT_EQ(1, dib.Create(&small, rows.data()));
  EXPECT_EQ(bits, dib.GetBits());
  EXPECT_EQ(small.biSizeImage, HeaderOf(dib.GetHeader()).biSizeImage);

  BitmapInfo grey = MakeInfo(10, 10, 8, true);
  ASSERT_EQ(1, dib.Create(&grey.header, nullptr));
  EXPECT_EQ(8, HeaderOf(dib.GetHeader()).biBitCount);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(dib.GetHeader()) + 40 + 1024, dib.GetBits());

  // The object's own rows as the source of a new Create.
  std::lock_guard<std::recursive_mutex> guard(dib.GetLock());
  BitmapInfo again;
  memcpy(&again, dib.GetHeader(), sizeof again);  // header and colour table
  ASSERT_EQ(1, dib.Create(&again.header, dib.GetBits()));
  ASSERT_EQ(1, dib.Create(dib.GetHeader(), dib.GetBits()));
  EXPECT_EQ(8, HeaderOf(dib.GetHeader()).biBitCount);
}

// Bad headers are refused silently and leave the object as it was.
TEST(ZvImageDIB, CreateRefusesBadHeaders) {
  CZvImageDIB dib;
  BITMAPINFOHEADER good = MakeHeader(16, 8, 24, true);
  const std::vector<uint8_t> rows(good.biSizeImage, 9);
  ASSERT_EQ(1, dib.Create(&good, rows.data()));
  LogCapture capture(LOG_ALWAYS);
  EXPECT_EQ(0, dib.Create(static_cast<const BITMAPINFOHEADER*>(nullptr), rows.data()));
  const BITMAPINFOHEADER bad[] = {
      [&] { auto h = good; h.biSizeImage -= 4; return h; }(),
      [&] { auto h = good; h.biWidth = 0; return h; }(),
      [&] { auto h = good; h.biWidth = -16; return h; }(),
      [&] { auto h = good; h.biHeight = 0; return h; }(),
      [&] { auto h = good; h.biBitCount = 12; return h; }(),
      [&] { auto h = good; h.biCompression = 2; return h; }(),
      [&] { auto h = good; h.biWidth = 0x7FFFFFFF; return h; }(),
  };
  for (const BITMAPINFOHEADER& h : bad) EXPECT_EQ(0, dib.Create(&h, rows.data()));
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(16, HeaderOf(dib.GetHeader()).biWidth);
  EXPECT_EQ(9, dib.GetBits()[0]);

  // A caller's biSizeImage larger than the rows is trimmed to them.
  BITMAPINFOHEADER generous = good;
  generous.biSizeImage += 1000;
  std::vector<uint8_t> more(generous.biSizeImage, 3);
  ASSERT_EQ(1, dib.Create(&generous, more.data()));
  EXPECT_EQ(good.biSizeImage, HeaderOf(dib.GetHeader()).biSizeImage);
}

// biSizeImage 0, the usual value for uncompressed bitmaps, stands for the rows' own size.
TEST(ZvImageDIB, CreateTakesZeroBiSizeImageAsTheRowsSize) {
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    BitmapInfo info = MakeInfo(13, 7, bits, true);
    const uint32_t rowsSize = info.header.biSizeImage;
    info.header.biSizeImage = 0;
    const std::vector<uint8_t> rows(rowsSize, 0x5A);
    CZvImageDIB dib;
    ASSERT_EQ(1, dib.Create(&info.header, rows.data()));
    EXPECT_EQ(rowsSize, HeaderOf(dib.GetHeader()).biSizeImage);
    EXPECT_EQ(0, memcmp(dib.GetBits(), rows.data(), rowsSize));
  }
}

// A platform bitmap of 641 x 480 gives 24-bit bottom-up rows of 1924 bytes.
// Camera rows: top-down, `stride` bytes apart, the bytes between rows marked.
static std::vector<uint8_t> CameraRows(const Picture& p, int bitCount, size_t stride) {
  const size_t pixel = static_cast<size_t>(bitCount / 8);
  std::vector<uint8_t> rows(stride * p.height, 0xEE);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* d = &rows[stride * y + pixel * x];
      memcpy(d, p.At(x, y), 3);
      if (pixel == 4) d[3] = 0x80;
    }
  return rows;
}

// Top-down rows become the bottom-up bitmap a hand-built header would describe, the padding
// the library adds at each row's end zeroed, whatever the caller's stride.
TEST(ZvImageDIB, CreateFromTopDownRows) {
  const Picture picture = MakePicture(13, 5, 4);
  for (int bits : {24, 32})
    for (int extra : {-1, 0, 5}) {  // -1: stride 0 (rows packed)
      SCOPED_TRACE(testing::Message() << bits << " bits, stride extra " << extra);
      const size_t row = static_cast<size_t>(13 * bits / 8);
      const size_t stride = extra < 0 ? row : row + static_cast<size_t>(extra);
      const std::vector<uint8_t> rows = CameraRows(picture, bits, stride);
      CZvImageDIB dib;
      ASSERT_EQ(1, dib.Create(13, 5, extra < 0 ? 0 : static_cast<int>(stride), bits, rows.data()));
      const auto h = HeaderOf(dib.GetHeader());
      const size_t dibStride = zv::platform::DibStride(13, bits);
      EXPECT_EQ(40u, h.biSize);
      EXPECT_EQ(13, h.biWidth);
      EXPECT_EQ(5, h.biHeight);  // bottom-up
      EXPECT_EQ(1, h.biPlanes);
      EXPECT_EQ(bits, h.biBitCount);
      EXPECT_EQ(BI_RGB, h.biCompression);
      EXPECT_EQ(dibStride * 5, h.biSizeImage);
      for (int y = 0; y < 5; ++y) {
        const uint8_t* held = dib.GetBits() + dibStride * (4 - y);
        EXPECT_EQ(0, memcmp(held, &rows[stride * y], row)) << "row " << y;
        for (size_t pad = row; pad < dibStride; ++pad) EXPECT_EQ(0, held[pad]) << "row " << y;
      }
    }
}

// The picture encodes to the very bytes of the same rows given with a top-down header.
TEST(ZvImageDIB, CreateFromTopDownRowsEncodesAsAHandBuiltHeader) {
  const Picture picture = MakePicture(13, 9, 5);
  const BITMAPINFOHEADER topDown = MakeHeader(13, 9, 24, false);
  const std::vector<uint8_t> rows = MakeRows(picture, 24, false);
  CZvImageDIB dib;
  ASSERT_EQ(1, dib.Create(13, 9, static_cast<int>(zv::platform::DibStride(13, 24)), 24,
                          rows.data()));
  CZvImageJPEG fromRows, fromHeader;
  ASSERT_EQ(1, fromRows.Create(dib.GetHeader(), dib.GetBits(), 66));
  ASSERT_EQ(1, fromHeader.Create(&topDown, rows.data(), 66));
  BYTE *a = nullptr, *b = nullptr;
  DWORD aSize = 0, bSize = 0;
  ASSERT_EQ(1, fromRows.GetBuffer(&a, &aSize));
  ASSERT_EQ(1, fromHeader.GetBuffer(&b, &bSize));
  ASSERT_EQ(aSize, bSize);
  EXPECT_EQ(0, memcmp(a, b, aSize));
}

// Bad sizes, bit counts and strides are refused without a log line, the object unchanged;
// null rows give black; the object's own rows may be the source.
TEST(ZvImageDIB, CreateFromRowsRefusesBadInput) {
  const Picture picture = MakePicture(8, 4, 6);
  const std::vector<uint8_t> rows = CameraRows(picture, 24, 24);
  CZvImageDIB dib;
  ASSERT_EQ(1, dib.Create(8, 4, 0, 24, rows.data()));
  const uint8_t first = dib.GetBits()[0];
  LogCapture capture(LOG_ALWAYS);
  struct Case {
    int width, height, stride, bits;
  } bad[] = {{8, 4, 0, 8},     {8, 4, 0, 16},     {8, 4, 0, 0},      {8, 4, 0, 33},
             {0, 4, 0, 24},    {-8, 4, 0, 24},    {65536, 4, 0, 24}, {8, 0, 0, 24},
             {8, 65536, 0, 24}, {8, 4, 23, 24},   {8, 4, -24, 24},   {8, 4, 31, 32},
             {65535, 65535, 0, 32}};  // rows of 16 GiB
  for (const Case& c : bad)
    EXPECT_EQ(0, dib.Create(c.width, c.height, c.stride, c.bits, rows.data()))
        << c.width << "x" << c.height << " stride " << c.stride << " bits " << c.bits;
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(8, HeaderOf(dib.GetHeader()).biWidth);
  EXPECT_EQ(first, dib.GetBits()[0]);

  // The held bottom-up rows read as top-down ones: the picture turned upside down.
  {
    std::lock_guard<std::recursive_mutex> guard(dib.GetLock());
    ASSERT_EQ(1, dib.Create(8, 4, 24, 24, dib.GetBits()));
  }
  EXPECT_EQ(0, memcmp(dib.GetBits(), &rows[0], 24));  // the top row now comes first

  ASSERT_EQ(1, dib.Create(3, 2, 0, 32, nullptr));
  EXPECT_EQ(32, HeaderOf(dib.GetHeader()).biBitCount);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0, dib.GetBits()[i]) << i;
}

TEST(ZvImageDIB, CreateFromBitmap) {
  const Picture picture = MakePicture(641, 480, 8);
  Bitmap bitmap(picture);
  ASSERT_NE(nullptr, bitmap.handle);
  CZvImageDIB dib;
  ASSERT_EQ(1, dib.Create(bitmap.handle));
  const BITMAPINFOHEADER* h = dib.GetHeader();
  EXPECT_EQ(24, HeaderOf(h).biBitCount);
  EXPECT_EQ(641, HeaderOf(h).biWidth);
  EXPECT_EQ(480, HeaderOf(h).biHeight);
  EXPECT_EQ(0u, HeaderOf(h).biCompression);
  EXPECT_EQ(1924u * 480, HeaderOf(h).biSizeImage);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(h) + 40, dib.GetBits());
  const zv::test::Difference d = Compare(picture, dib.GetBits());
  EXPECT_EQ(0, d.max);
  for (int y = 0; y < 480; ++y) ASSERT_EQ(0, dib.GetBits()[y * 1924 + 1923]);

  EXPECT_EQ(0, dib.Create(static_cast<HBITMAP>(nullptr)));
  EXPECT_EQ(0, dib.Create(static_cast<HBITMAP>(nullptr), h));
}

// With a format the bitmap is stretched onto it, whatever its biSizeImage says.
TEST(ZvImageDIB, CreateFromBitmapWithFormat) {
  Picture picture = MakePicture(8, 4, 1, true);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {  // quadrants of plain colours for exact checks
      uint8_t* px = picture.At(x, y);
      px[0] = x < 4 ? 200 : 10;
      px[1] = y < 2 ? 150 : 40;
      px[2] = 90;
    }
  Bitmap bitmap(picture);
  CZvImageDIB dib;

  BITMAPINFOHEADER half = MakeHeader(4, -2, 32, true);  // top-down 4 x 2
  half.biSizeImage = 0;
  ASSERT_EQ(1, dib.Create(bitmap.handle, &half));
  EXPECT_EQ(32u, HeaderOf(dib.GetHeader()).biSizeImage);
  EXPECT_EQ(-2, HeaderOf(dib.GetHeader()).biHeight);
  const uint8_t* b = dib.GetBits();
  EXPECT_EQ(200, b[0]);            // top-left: blue half, upper half
  EXPECT_EQ(150, b[1]);
  EXPECT_EQ(10, b[3 * 4]);         // top-right
  EXPECT_EQ(40, b[16 + 1]);        // second (bottom) row

  BITMAPINFOHEADER wide = MakeHeader(16, 8, 24, true);  // bottom-up 16 x 8
  ASSERT_EQ(1, dib.Create(bitmap.handle, &wide));
  b = dib.GetBits();
  EXPECT_EQ(40, b[1]);                 // first row in memory is the bottom one
  EXPECT_EQ(150, b[7 * 48 + 1]);       // last row in memory is the top one
  EXPECT_EQ(10, b[7 * 48 + 15 * 3]);

  BitmapInfo grey = MakeInfo(8, 4, 8, true);
  ASSERT_EQ(1, dib.Create(bitmap.handle, &grey.header));
  EXPECT_EQ(8, HeaderOf(dib.GetHeader()).biBitCount);
  b = dib.GetBits();
  EXPECT_EQ(0, memcmp(dib.GetHeader() + 1, grey.colours, 1024));
  EXPECT_NEAR(10 + 40 + 90, 3 * b[7], 12);  // bottom-right: nearest grey of (10, 40, 90)

  BITMAPINFOHEADER five55 = MakeHeader(8, 4, 16, true);
  ASSERT_EQ(1, dib.Create(bitmap.handle, &five55));
  const unsigned v = dib.GetBits()[0] | (dib.GetBits()[1] << 8);
  EXPECT_EQ(200u >> 3, v & 31);
  EXPECT_EQ(40u >> 3, (v >> 5) & 31);
  EXPECT_EQ(90u >> 3, (v >> 10) & 31);

  // Formats it cannot produce leave the object as it was.
  BITMAPINFOHEADER bad = wide;
  bad.biCompression = 1;
  EXPECT_EQ(0, dib.Create(bitmap.handle, &bad));
  bad = wide;
  bad.biWidth = 0;
  EXPECT_EQ(0, dib.Create(bitmap.handle, &bad));
  EXPECT_EQ(16, HeaderOf(dib.GetHeader()).biBitCount);
}

// Grey and colour pictures decode to 24-bit bottom-up bitmaps without a colour table.
TEST(ZvImageDIB, CreateFromJpeg) {
  const Picture picture = MakePicture(30, 20, 3, true);
  for (int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    BitmapInfo info = MakeInfo(30, 20, bits, false);
    std::vector<uint8_t> rows = MakeRows(picture, bits, false);
    CZvImageJPEG jpeg;
    ASSERT_EQ(1, jpeg.Create(&info.header, rows.data(), 66));
    CZvImageDIB dib;
    BitmapInfo previous = MakeInfo(4, 4, 8, true);  // a held 8-bit picture is replaced
    ASSERT_EQ(1, dib.Create(&previous.header, nullptr));
    ASSERT_EQ(1, dib.Create(&jpeg));
    const BITMAPINFOHEADER* h = dib.GetHeader();
    EXPECT_EQ(24, HeaderOf(h).biBitCount);
    EXPECT_EQ(20, HeaderOf(h).biHeight);
    EXPECT_EQ(92u * 20, HeaderOf(h).biSizeImage);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(h) + 40, dib.GetBits());
    EXPECT_LT(Compare(picture, dib.GetBits(), bits == 8).mean, 3.0);
  }
  CZvImageDIB dib;
  EXPECT_EQ(0, dib.Create(static_cast<const CZvImageJPEG*>(nullptr)));
  CZvImageJPEG empty;
  EXPECT_EQ(0, dib.Create(&empty));
  EXPECT_EQ(nullptr, dib.GetHeader());
}

// Bitmap -> DIB -> JPEG -> DIB keeps the picture.
TEST(ZvImageDIB, BitmapThroughJpegAndBack) {
  const Picture picture = MakePicture(160, 120, 12);
  Bitmap bitmap(picture);
  CZvImageDIB dib;
  ASSERT_EQ(1, dib.Create(bitmap.handle));
  CZvImageJPEG jpeg;
  {
    std::lock_guard<std::recursive_mutex> guard(dib.GetLock());
    ASSERT_EQ(1, jpeg.Create(dib.GetHeader(), dib.GetBits(), 66));
  }
  CZvImageDIB back;
  ASSERT_EQ(1, back.Create(&jpeg));
  EXPECT_LT(Compare(picture, back.GetBits()).mean, 4.0);
  back.Clear();
  EXPECT_EQ(nullptr, back.GetHeader());
  EXPECT_EQ(nullptr, back.GetBits());
}

TEST(ZvImageDIBThreads, ConcurrentCreatesLeaveOneWholePicture) {
  CZvImageDIB dib;
  const Picture picture = MakePicture(32, 32, 2);
  Bitmap bitmap(picture);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0) {
          dib.Create(bitmap.handle);
        } else if (t == 1) {
          BITMAPINFOHEADER h = MakeHeader(8 + i % 5, 8, 32, true);
          dib.Create(&h, nullptr);
        } else {
          dib.Clear();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::recursive_mutex> guard(dib.GetLock());
  if (const BITMAPINFOHEADER* h = dib.GetHeader()) {
    EXPECT_TRUE(HeaderOf(h).biBitCount == 24 || HeaderOf(h).biBitCount == 32);
    EXPECT_NE(nullptr, dib.GetBits());
  }
}
