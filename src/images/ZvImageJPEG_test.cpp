#include "zvreport/ZvImageJPEG.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "foundation/ZvLogger.h"
#include "images/TestPictures.h"
#include "support/FifoCall.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using zv::test::BitmapInfo;
using zv::test::Compare;
using zv::test::HeaderOf;
using zv::test::Difference;
using zv::test::LogCapture;
using zv::test::MakeHeader;
using zv::test::MakeInfo;
using zv::test::MakePicture;
using zv::test::MakeRows;
using zv::test::Picture;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

std::string Format(const char* format, const void* a, const void* b, const void* c = nullptr,
                   const void* d = nullptr) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// True when the capture holds exactly one line of `function`, an error ending in `message`.
bool LoggedOnce(const LogCapture& capture, const std::string& function,
                const std::string& message) {
  int found = 0;
  for (const std::string& line : capture.Lines()) {
    if (line.find(" " + function + ": ") == std::string::npos) continue;
    const std::string tail = " " + function + ": " + message;
    if (line.find(" ERROR ") == std::string::npos || line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    ++found;
  }
  return found == 1;
}

// A decoded block, freed at the end of the test.
struct Decoded {
  void* buffer = nullptr;
  BITMAPINFOHEADER* header = nullptr;
  uint8_t* bits = nullptr;
  ~Decoded() { free(buffer); }
  int From(const CZvImageJPEG& jpeg) { return jpeg.Decode(&buffer, &header, &bits); }
};

std::string Bytes(const CZvImageJPEG& jpeg) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!jpeg.GetBuffer(&data, &size)) return {};
  return std::string(reinterpret_cast<char*>(data), size);
}

// What another decoder sees in the stream.
struct StreamInfo {
  int width = 0, height = 0, subsampling = -1, colourspace = -1;
};
StreamInfo Inspect(const std::string& bytes) {
  StreamInfo info;
  tjhandle codec = tjInitDecompress();
  tjDecompressHeader3(codec, reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), &info.width, &info.height, &info.subsampling,
                      &info.colourspace);
  tjDestroy(codec);
  return info;
}

}  // namespace

TEST(ZvImageJPEG, ConstructorAndDestructorLogTheirNames) {
  LogCapture capture(LOG_DETAIL);
  { CZvImageJPEG jpeg; }
  EXPECT_TRUE(capture.Contains("CZvImageJPEG::CZvImageJPEG"));
  EXPECT_TRUE(capture.Contains("CZvImageJPEG::~CZvImageJPEG"));
}

// Every supported depth and orientation, at a realistic size, a thumbnail, odd widths (row
// padding) and a single pixel: encodes, then decodes to 24-bit bottom-up rows near the source.
TEST(ZvImageJPEG, RoundTripsEveryDepthAndSize) {
  struct Case {
    int bits;
    bool bottomUp;
    int subsampling;  // expected in the stream
    int colourspace;
  };
  const Case cases[] = {{8, true, TJSAMP_GRAY, TJCS_GRAY},   {8, false, TJSAMP_GRAY, TJCS_GRAY},
                        {16, true, TJSAMP_420, TJCS_YCbCr},  {16, false, TJSAMP_420, TJCS_YCbCr},
                        {24, true, TJSAMP_420, TJCS_YCbCr},
                        {24, false, TJSAMP_420, TJCS_YCbCr}, {32, true, TJSAMP_420, TJCS_YCbCr},
                        {32, false, TJSAMP_420, TJCS_YCbCr}};
  const struct {
    int width, height;
    bool smooth;
  } sizes[] = {{320, 240, false}, {16, 16, true}, {17, 13, true}, {33, 7, true}, {1, 1, true}};
  for (const Case& c : cases) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits, " << size.width << "x" << size.height
                                      << (c.bottomUp ? " bottom-up" : " top-down"));
      const Picture picture = MakePicture(size.width, size.height, 7, size.smooth);
      BitmapInfo bitmap = MakeInfo(size.width, size.height, c.bits, c.bottomUp);
      std::vector<uint8_t> rows = MakeRows(picture, c.bits, c.bottomUp);
      CZvImageJPEG jpeg;
      ASSERT_EQ(1, jpeg.Create(&bitmap.header, rows.data(), 66));
      const std::string bytes = Bytes(jpeg);
      ASSERT_FALSE(bytes.empty());
      const StreamInfo info = Inspect(bytes);
      EXPECT_EQ(size.width, info.width);
      EXPECT_EQ(size.height, info.height);
      EXPECT_EQ(c.subsampling, info.subsampling);
      EXPECT_EQ(c.colourspace, info.colourspace);

      Decoded out;
      ASSERT_EQ(1, out.From(jpeg));
      const int stride = (size.width * 3 + 3) & ~3;
      EXPECT_EQ(40u, HeaderOf(out.header).biSize);
      EXPECT_EQ(size.width, HeaderOf(out.header).biWidth);
      EXPECT_EQ(size.height, HeaderOf(out.header).biHeight);
      EXPECT_EQ(1, HeaderOf(out.header).biPlanes);
      EXPECT_EQ(24, HeaderOf(out.header).biBitCount);
      EXPECT_EQ(0u, HeaderOf(out.header).biCompression);
      EXPECT_EQ(static_cast<uint32_t>(stride * size.height), HeaderOf(out.header).biSizeImage);
      EXPECT_EQ(static_cast<uint8_t*>(out.buffer) + 14, reinterpret_cast<uint8_t*>(out.header));
      EXPECT_EQ(static_cast<uint8_t*>(out.buffer) + 54, out.bits);
      EXPECT_EQ(0, memcmp(out.buffer, "BM", 2));
      for (int y = 0; y < size.height; ++y)
        for (int pad = size.width * 3; pad < stride; ++pad)
          ASSERT_EQ(0, out.bits[y * stride + pad]) << "padding of row " << y;

      Picture expected = picture;
      if (c.bits == 16)  // what 5-5-5 keeps of each channel
        for (uint8_t& v : expected.bgr) v = static_cast<uint8_t>((v & 0xF8) | (v >> 5));
      const Difference d = Compare(expected, out.bits, c.bits == 8);
      // JPEG at quality 66 with halved chroma: a few levels on average; a swapped channel
      // or a flipped row order would differ by tens.
      EXPECT_LT(d.mean, 6.0);
      EXPECT_LT(d.max, size.smooth ? 32 : 120);
    }
  }
}

// A 320 x 240 frame compresses far below its rows; GetBuffer reports the compressed length.
TEST(ZvImageJPEG, CompressedSizeAndBufferReuse) {
  const Picture picture = MakePicture(320, 240);
  BITMAPINFOHEADER header = MakeHeader(320, 240, 24, true);
  std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  CZvImageJPEG jpeg;
  ASSERT_EQ(1, jpeg.Create(&header, rows.data(), 66));
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(1, jpeg.GetBuffer(&data, &size));
  EXPECT_GT(size, 100u);
  EXPECT_LT(size, header.biSizeImage / 4);
  EXPECT_EQ(0xFF, data[0]);
  EXPECT_EQ(0xD8, data[1]);
  // The next picture of the same size encodes into the same buffer.
  ASSERT_EQ(1, jpeg.Create(&header, rows.data(), 66));
  uint8_t* again = nullptr;
  ASSERT_EQ(1, jpeg.GetBuffer(&again, &size));
  EXPECT_EQ(data, again);
  // A higher quality gives a larger stream.
  const uint32_t at66 = size;
  ASSERT_EQ(1, jpeg.Create(&header, rows.data(), 95));
  ASSERT_EQ(1, jpeg.GetBuffer(&again, &size));
  EXPECT_GT(size, at66);
}

// Pictures whose JPEG headers alone outweigh their pixels still store.
TEST(ZvImageJPEG, TinyPicturesLargerThanTheirRowsStillEncode) {
  for (int bits : {8, 24, 32}) {
    const Picture picture = MakePicture(8, 8, 3, true);
    BitmapInfo info = MakeInfo(8, 8, bits, true);
    std::vector<uint8_t> rows = MakeRows(picture, bits, true);
    CZvImageJPEG jpeg;
    ASSERT_EQ(1, jpeg.Create(&info.header, rows.data(), 66)) << bits;
    EXPECT_GT(Bytes(jpeg).size(), info.header.biSizeImage) << bits;
  }
}

// 32-bit rows, in either order, are encoded from their own blue-green-red order and only read:
// storing the same frame twice gives the same picture twice, and the caller's rows stay as
// they were.
TEST(ZvImageJPEG, ThirtyTwoBitRowsAreOnlyRead) {
  const Picture picture = MakePicture(24, 16, 5, true);
  for (bool bottomUp : {true, false}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    BITMAPINFOHEADER header = MakeHeader(24, 16, 32, bottomUp);
    const std::vector<uint8_t> original = MakeRows(picture, 32, bottomUp);
    std::vector<uint8_t> rows = original;
    CZvImageJPEG first, second;
    ASSERT_EQ(1, first.Create(&header, rows.data(), 66));
    ASSERT_EQ(1, second.Create(&header, rows.data(), 66));
    EXPECT_EQ(original, rows);
    EXPECT_EQ(Bytes(first), Bytes(second));
    for (const CZvImageJPEG* jpeg : {&first, &second}) {
      Decoded out;
      ASSERT_EQ(1, out.From(*jpeg));
      EXPECT_LT(Compare(picture, out.bits).mean, 3.0);
    }
  }
}

// An 8-bit bitmap is encoded in the colours of its table; the grey ramp stays a grey JPEG.
TEST(ZvImageJPEG, EightBitsAreEncodedInTheirColours) {
  const Picture picture = MakePicture(40, 30, 12, true);
  BitmapInfo info = MakeInfo(40, 30, 8, true);
  for (int i = 0; i < 256; ++i)
    info.colours[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                              static_cast<uint8_t>(64 + i / 2), 0};
  const std::vector<uint8_t> rows = MakeRows(picture, 8, true);
  Picture expected = picture;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const RGBQUAD& c = info.colours[zv::test::Grey(picture.At(x, y))];
      uint8_t* px = expected.At(x, y);
      px[0] = c.rgbBlue, px[1] = c.rgbGreen, px[2] = c.rgbRed;
    }
  CZvImageJPEG jpeg;
  ASSERT_EQ(1, jpeg.Create(&info.header, rows.data(), 66));
  EXPECT_EQ(TJCS_YCbCr, Inspect(Bytes(jpeg)).colourspace);
  Decoded out;
  ASSERT_EQ(1, out.From(jpeg));
  EXPECT_LT(Compare(expected, out.bits).mean, 4.0);

  // A table of fewer entries (biClrUsed) that is the start of the grey ramp is still grey.
  BitmapInfo grey = MakeInfo(40, 30, 8, true);
  grey.header.biClrUsed = 200;
  for (int i = 200; i < 256; ++i) grey.colours[i] = RGBQUAD{0, 0, 255, 0};  // not part of it
  ASSERT_EQ(1, jpeg.Create(&grey.header, rows.data(), 66));
  EXPECT_EQ(TJCS_GRAY, Inspect(Bytes(jpeg)).colourspace);
}

// biSizeImage 0, the usual value for uncompressed bitmaps, stands for the rows' own size.
TEST(ZvImageJPEG, ZeroBiSizeImageIsTheRowsSize) {
  const Picture picture = MakePicture(30, 20, 13, true);
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    BitmapInfo info = MakeInfo(30, 20, bits, false);
    info.header.biSizeImage = 0;
    const std::vector<uint8_t> rows = MakeRows(picture, bits, false);
    CZvImageJPEG jpeg;
    ASSERT_EQ(1, jpeg.Create(&info.header, rows.data(), 66));
    Decoded out;
    ASSERT_EQ(1, out.From(jpeg));
    EXPECT_LT(Compare(picture, out.bits, bits == 8).mean, 3.0);
  }
}

// The refusals of Create: the exact line for null arguments, one line for a header whose rows
// cannot be encoded safely; the object keeps the picture it held.
TEST(ZvImageJPEG, CreateRefusesBadInputAndKeepsThePicture) {
  const Picture picture = MakePicture(32, 24, 9, true);
  BITMAPINFOHEADER good = MakeHeader(32, 24, 24, true);
  std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  CZvImageJPEG jpeg;
  ASSERT_EQ(1, jpeg.Create(&good, rows.data(), 66));
  const std::string before = Bytes(jpeg);

  {
    LogCapture capture;
    EXPECT_EQ(0, jpeg.Create(&good, nullptr, 66));
    EXPECT_TRUE(LoggedOnce(capture, "CZvImageJPEG::Create",
                           Format("DIB parameters are incorrect (%p,%p)", &good, nullptr)));
  }
  {
    LogCapture capture;
    EXPECT_EQ(0, jpeg.Create(nullptr, rows.data(), 66));
    EXPECT_TRUE(LoggedOnce(capture, "CZvImageJPEG::Create",
                           Format("DIB parameters are incorrect (%p,%p)", nullptr, rows.data())));
  }
  struct Bad {
    const char* what;
    void (*change)(BITMAPINFOHEADER&);
  };
  const Bad bad[] = {
      {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -32; }},
      {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
      {"most negative height", [](BITMAPINFOHEADER& h) { h.biHeight = INT32_MIN; }},
      {"rows larger than biSizeImage", [](BITMAPINFOHEADER& h) { h.biSizeImage -= 1; }},
      {"height beyond biSizeImage", [](BITMAPINFOHEADER& h) { h.biHeight = 25; }},
      {"huge width", [](BITMAPINFOHEADER& h) { h.biWidth = 0x40000000; }},
      {"4 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 4; }},
      {"1 bit", [](BITMAPINFOHEADER& h) { h.biBitCount = 1; }},
      {"48 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 48; }},
      {"run-length compressed", [](BITMAPINFOHEADER& h) { h.biCompression = 1; }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    BITMAPINFOHEADER header = good;
    b.change(header);
    LogCapture capture;
    EXPECT_EQ(0, jpeg.Create(&header, rows.data(), 66));
    EXPECT_EQ(1, capture.Count("CZvImageJPEG::Create: DIB header is incorrect"));
    EXPECT_EQ(before, Bytes(jpeg));
  }
}

TEST(ZvImageJPEG, GetBufferRefusesEmptyObjectsAndNullOutputs) {
  CZvImageJPEG jpeg;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  {
    LogCapture capture;
    EXPECT_EQ(0, jpeg.GetBuffer(&data, &size));
    EXPECT_TRUE(LoggedOnce(capture, "CZvImageJPEG::GetBuffer",
                           Format("Parameters are incorrect (%p,%p,%p,%p)", nullptr, nullptr,
                                  &data, &size)));
  }
  const Picture picture = MakePicture(16, 16, 2, true);
  BITMAPINFOHEADER header = MakeHeader(16, 16, 24, true);
  std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  ASSERT_EQ(1, jpeg.Create(&header, rows.data(), 66));
  EXPECT_EQ(0, jpeg.GetBuffer(nullptr, &size));
  EXPECT_EQ(0, jpeg.GetBuffer(&data, nullptr));
  jpeg.Clear();
  EXPECT_EQ(0, jpeg.GetBuffer(&data, &size));
}

TEST(ZvImageJPEG, SaveAndLoad) {
  TempDir dir;
  const Picture picture = MakePicture(64, 48);
  BITMAPINFOHEADER header = MakeHeader(64, 48, 24, true);
  std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  CZvImageJPEG jpeg;
  ASSERT_EQ(1, jpeg.Create(&header, rows.data(), 66));
  const std::string bytes = Bytes(jpeg);

  // Byte identity through a file, also over an existing longer file.
  const std::string path = dir / "1.jpg";
  ASSERT_TRUE(WriteFile(path, std::string(100000, 'x')));
  ASSERT_EQ(1, jpeg.Save(path.c_str()));
  EXPECT_EQ(bytes, ReadFile(path));
  CZvImageJPEG loaded;
  ASSERT_EQ(1, loaded.Load(path.c_str()));
  EXPECT_EQ(bytes, Bytes(loaded));

  // Failures that keep the held picture.
  EXPECT_EQ(0, loaded.Load((dir / "missing.jpg").c_str()));
  EXPECT_EQ(0, loaded.Load(dir.Path().c_str()));  // a folder
  ASSERT_TRUE(WriteFile(dir / "empty.jpg", ""));
  EXPECT_EQ(0, loaded.Load((dir / "empty.jpg").c_str()));
  EXPECT_EQ(0, loaded.Load(nullptr));
  EXPECT_EQ(bytes, Bytes(loaded));

  // Save of an empty object creates nothing; a null path or an unwritable place fails.
  CZvImageJPEG empty;
  EXPECT_EQ(0, empty.Save((dir / "empty-object.jpg").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty-object.jpg"));
  EXPECT_EQ(0, jpeg.Save(nullptr));
  EXPECT_EQ(0, jpeg.Save((dir / "no/such/folder.jpg").c_str()));

  // Load takes any bytes; only decoding judges them.
  ASSERT_TRUE(WriteFile(dir / "text.jpg", "not a picture"));
  ASSERT_EQ(1, loaded.Load((dir / "text.jpg").c_str()));
  EXPECT_EQ("not a picture", Bytes(loaded));
  Decoded out;
  EXPECT_EQ(0, out.From(loaded));
}

// A host may name any file: a FIFO is refused at once instead of waiting for a writer.
TEST(ZvImageJPEGThreads, LoadRefusesAFifoAtOnce) {
  TempDir dir;
  const std::string fifo = dir / "fifo.jpg";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  CZvImageJPEG jpeg;
  EXPECT_EQ(0, zv::test::CallNotBlockedByFifo([&] { return jpeg.Load(fifo.c_str()); }, fifo));
}

// A grey JPEG (also one written by another encoder) decodes to 24-bit bottom-up rows.
TEST(ZvImageJPEG, GreyDecodesToTwentyFourBits) {
  const Picture picture = MakePicture(21, 11, 4, true);
  std::vector<uint8_t> grey(21 * 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 21; ++x) grey[y * 21 + x] = zv::test::Grey(picture.At(x, y));
  tjhandle codec = tjInitCompress();
  unsigned char* stream = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(0, tjCompress2(codec, grey.data(), 21, 21, 11, TJPF_GRAY, &stream, &length,
                           TJSAMP_GRAY, 90, 0));
  tjDestroy(codec);
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "grey.jpg", std::string(reinterpret_cast<char*>(stream), length)));
  tjFree(stream);

  CZvImageJPEG jpeg;
  ASSERT_EQ(1, jpeg.Load((dir / "grey.jpg").c_str()));
  Decoded out;
  ASSERT_EQ(1, out.From(jpeg));
  EXPECT_EQ(24, HeaderOf(out.header).biBitCount);
  EXPECT_EQ(11, HeaderOf(out.header).biHeight);
  EXPECT_EQ(64u * 11, HeaderOf(out.header).biSizeImage);  // 63 bytes padded to 64
  const zv::test::Difference d = Compare(picture, out.bits, true);
  EXPECT_LT(d.mean, 2.0);
  for (int i = 0; i < 21 * 11; ++i) {
    const uint8_t* px = out.bits + (i / 21) * 64 + (i % 21) * 3;
    ASSERT_EQ(px[0], px[1]);
    ASSERT_EQ(px[1], px[2]);
  }
}

// A CMYK picture from another source (stored inverted, as Adobe writes it) decodes to 24 bits.
TEST(ZvImageJPEG, CmykDecodesToTwentyFourBits) {
  const Picture picture = MakePicture(24, 18, 4, true);
  std::vector<uint8_t> cmyk(24 * 18 * 4);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 24; ++x) {
      uint8_t* px = &cmyk[(y * 24 + x) * 4];
      const uint8_t* bgr = picture.At(x, y);
      // Inverted ink with full key: the stored values are the red, green and blue levels.
      px[0] = bgr[2], px[1] = bgr[1], px[2] = bgr[0], px[3] = 255;
    }
  tjhandle codec = tjInitCompress();
  unsigned char* stream = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(0, tjCompress2(codec, cmyk.data(), 24, 96, 18, TJPF_CMYK, &stream, &length,
                           TJSAMP_444, 95, 0));
  tjDestroy(codec);
  const std::string bytes(reinterpret_cast<char*>(stream), length);
  tjFree(stream);
  ASSERT_EQ(TJCS_YCCK, Inspect(bytes).colourspace);
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "cmyk.jpg", bytes));
  CZvImageJPEG jpeg;
  ASSERT_EQ(1, jpeg.Load((dir / "cmyk.jpg").c_str()));
  Decoded out;
  ASSERT_EQ(1, out.From(jpeg));
  EXPECT_EQ(24, HeaderOf(out.header).biBitCount);
  EXPECT_EQ(18, HeaderOf(out.header).biHeight);
  EXPECT_LT(Compare(picture, out.bits).mean, 3.0);
}

namespace {

// A four-channel stream written with libjpeg: Y, Cb, Cr and alpha without an Adobe marker, as
// the original system wrote 32-bit bitmaps, or Adobe CMYK (inverted ink, full key).
std::string FourChannelStream(const Picture& p, bool adobe, uint8_t (*alpha)(int, int)) {
  std::vector<uint8_t> samples(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* bgr = p.At(x, y);
      const double b = bgr[0], g = bgr[1], r = bgr[2];
      uint8_t* s = &samples[(static_cast<size_t>(y) * p.width + x) * 4];
      if (adobe) {
        s[0] = bgr[2], s[1] = bgr[1], s[2] = bgr[0], s[3] = 255;
        continue;
      }
      const auto level = [](double v) {
        return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      };
      s[0] = level(0.299 * r + 0.587 * g + 0.114 * b);
      s[1] = level(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
      s[2] = level(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
      s[3] = alpha(x, y);
    }
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* stream = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&c, &stream, &length);
  c.image_width = static_cast<JDIMENSION>(p.width);
  c.image_height = static_cast<JDIMENSION>(p.height);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_CMYK);  // the samples are stored as given
  jpeg_set_quality(&c, 95, TRUE);
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &samples[static_cast<size_t>(c.next_scanline) * p.width * 4];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(stream), length);
  free(stream);
  return bytes;
}

uint8_t AlphaRamp(int x, int y) { return static_cast<uint8_t>(40 + 5 * x + 3 * y); }

CZvImageJPEG* Holding(CZvImageJPEG* jpeg, const std::string& bytes, TempDir& dir) {
  const std::string path = dir / ("s" + std::to_string(bytes.size()) + ".jpg");
  EXPECT_TRUE(WriteFile(path, bytes));
  EXPECT_EQ(1, jpeg->Load(path.c_str()));
  return jpeg;
}

}  // namespace

// Four channels decode by the Adobe marker: without one, Y/Cb/Cr/A to 32-bit BGRA rows in true
// colours with the alpha kept; with one, CMYK to 24-bit BGR rows.
TEST(ZvImageJPEG, FourChannelStreamsDecodeByTheirAdobeMarker) {
  const Picture picture = MakePicture(24, 18, 14, true);
  TempDir dir;
  {
    SCOPED_TRACE("Y/Cb/Cr/A");
    const std::string bytes = FourChannelStream(picture, false, AlphaRamp);
    CZvImageJPEG jpeg;
    Decoded out;
    ASSERT_EQ(1, out.From(*Holding(&jpeg, bytes, dir)));
    EXPECT_EQ(32, HeaderOf(out.header).biBitCount);
    EXPECT_EQ(18, HeaderOf(out.header).biHeight);
    EXPECT_EQ(24u * 4 * 18, HeaderOf(out.header).biSizeImage);
    std::vector<uint8_t> bgr;
    double colour = 0, alpha = 0;
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 24; ++x) {
        const uint8_t* px = out.bits + (17 - y) * 24 * 4 + x * 4;
        for (int k = 0; k < 3; ++k) colour += std::abs(px[k] - picture.At(x, y)[k]);
        alpha += std::abs(px[3] - AlphaRamp(x, y));
      }
    EXPECT_LT(colour / (3 * 24 * 18), 3.0);
    EXPECT_LT(alpha / (24 * 18), 2.0);
  }
  {
    SCOPED_TRACE("Adobe CMYK");
    const std::string bytes = FourChannelStream(picture, true, AlphaRamp);
    ASSERT_EQ(TJCS_CMYK, Inspect(bytes).colourspace);
    CZvImageJPEG jpeg;
    Decoded out;
    ASSERT_EQ(1, out.From(*Holding(&jpeg, bytes, dir)));
    EXPECT_EQ(24, HeaderOf(out.header).biBitCount);
    EXPECT_LT(Compare(picture, out.bits).mean, 3.0);
  }
}

// A stream with bytes after its end, or cut short, is shown as far as it decodes, with one
// warning line; an intact stream logs nothing.
TEST(ZvImageJPEG, RecoverableDefectsDecodeAsFarAsTheyGo) {
  const Picture picture = MakePicture(320, 240, 15);
  BITMAPINFOHEADER header = MakeHeader(320, 240, 24, true);
  const std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  CZvImageJPEG source;
  ASSERT_EQ(1, source.Create(&header, rows.data(), 66));
  const std::string valid = Bytes(source);
  struct Case {
    const char* name;
    std::string stream;
    int warnings;
    int rowsIntact;  // top rows that must match the picture
  } cases[] = {
      {"intact", valid, 0, 240},
      {"bytes after the end", valid + std::string(100, '\x55'), 1, 240},
      {"cut short", valid.substr(0, valid.size() * 3 / 5), 1, 48},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZvImageJPEG jpeg;
    Holding(&jpeg, c.stream, dir);
    LogCapture capture(LOG_ALWAYS);
    Decoded out;
    ASSERT_EQ(1, out.From(jpeg));
    EXPECT_EQ(c.warnings, static_cast<int>(capture.Lines().size()));
    EXPECT_EQ(c.warnings, capture.Count("CZvImageJPEG::Decode"));
    Picture top = picture;
    top.height = c.rowsIntact;
    const size_t stride = 320 * 3;
    EXPECT_LT(Compare(top, out.bits + stride * (240 - c.rowsIntact)).mean, 3.0);
  }
}

TEST(ZvImageJPEG, DecodeRefusals) {
  CZvImageJPEG jpeg;
  Decoded out;
  EXPECT_EQ(0, out.From(jpeg));  // empty
  const Picture picture = MakePicture(16, 16, 2, true);
  BITMAPINFOHEADER header = MakeHeader(16, 16, 24, true);
  std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  ASSERT_EQ(1, jpeg.Create(&header, rows.data(), 66));
  void* buffer = nullptr;
  BITMAPINFOHEADER* h = nullptr;
  uint8_t* bits = nullptr;
  EXPECT_EQ(0, jpeg.Decode(nullptr, &h, &bits));
  EXPECT_EQ(0, jpeg.Decode(&buffer, nullptr, &bits));
  EXPECT_EQ(0, jpeg.Decode(&buffer, &h, nullptr));

  // A stream whose parameters cannot be read leaves the caller's block alone.
  TempDir dir;
  std::string damaged = Bytes(jpeg);
  damaged[0] = 0;
  ASSERT_TRUE(WriteFile(dir / "d.jpg", damaged));
  ASSERT_EQ(1, jpeg.Load((dir / "d.jpg").c_str()));
  Decoded kept;
  kept.buffer = malloc(16);
  void* const block = kept.buffer;
  EXPECT_EQ(0, kept.From(jpeg));
  EXPECT_EQ(block, kept.buffer);
}

// Random streams, every truncation of a real one and random damage to it: decoding never
// crashes or reads outside its buffers, and a failure leaves nothing half-made.
TEST(ZvImageJPEG, DecodeSurvivesRandomTruncatedAndDamagedStreams) {
  const Picture picture = MakePicture(40, 30, 11);
  BITMAPINFOHEADER header = MakeHeader(40, 30, 24, true);
  std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  CZvImageJPEG source;
  ASSERT_EQ(1, source.Create(&header, rows.data(), 66));
  const std::string valid = Bytes(source);
  TempDir dir;
  int files = 0;
  std::mt19937 random(20240611);
  CZvImageJPEG jpeg;
  int decodedCount = 0;

  auto check = [&](const std::string& stream) {
    if (stream.empty()) return;
    // A new file each time: rewriting one file in place makes the file system flush it.
    const std::string path = dir / (std::to_string(++files) + ".jpg");
    ASSERT_TRUE(WriteFile(path, stream));
    ASSERT_EQ(1, jpeg.Load(path.c_str()));
    Decoded out;
    const int result = out.From(jpeg);
    if (result == 1) {
      ++decodedCount;
      ASSERT_NE(nullptr, out.buffer);
      const int bytes = HeaderOf(out.header).biBitCount / 8;
      const int stride = (HeaderOf(out.header).biWidth * bytes + 3) & ~3;
      ASSERT_EQ(static_cast<uint32_t>(stride * HeaderOf(out.header).biHeight), HeaderOf(out.header).biSizeImage);
    } else {
      ASSERT_EQ(0, result);
      ASSERT_TRUE(out.buffer == nullptr && out.header == nullptr && out.bits == nullptr);
    }
  };

  for (int i = 0; i < 300; ++i) {
    std::string stream(random() % 2048, '\0');
    for (char& c : stream) c = static_cast<char>(random());
    if (i % 2) stream.replace(0, std::min<size_t>(stream.size(), 2), "\xFF\xD8");
    check(stream);
  }
  for (size_t length = 1; length < valid.size(); length += 3) check(valid.substr(0, length));
  for (int i = 0; i < 400; ++i) {
    std::string stream = valid;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k)
      stream[random() % stream.size()] = static_cast<char>(random());
    check(stream);
  }
  check(valid);
  EXPECT_GE(decodedCount, 1);
}

// Several threads encode, decode, save and load the same object; each operation is whole.
TEST(ZvImageJPEGThreads, OperationsOnOneObjectAreAtomic) {
  TempDir dir;
  CZvImageJPEG jpeg;
  const Picture picture = MakePicture(48, 32, 6);
  BITMAPINFOHEADER header = MakeHeader(48, 32, 24, true);
  const std::vector<uint8_t> rows = MakeRows(picture, 24, true);
  ASSERT_EQ(1, jpeg.Create(&header, rows.data(), 66));
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = dir / ("t" + std::to_string(t) + ".jpg");
      for (int i = 0; i < 30; ++i) {
        Decoded out;
        if (jpeg.Create(&header, rows.data(), 66) != 1) ++failures[t];
        if (out.From(jpeg) != 1 || HeaderOf(out.header).biWidth != 48) ++failures[t];
        if (jpeg.Save(path.c_str()) != 1) ++failures[t];
        if (jpeg.Load(path.c_str()) != 1) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(0, failures[t]) << t;
}
