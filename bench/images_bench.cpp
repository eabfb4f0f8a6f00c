// Encoding and decoding a camera-like frame (gradients, noise, shapes) with CZvImageJPEG
// beside the bare TurboJPEG calls on the same frame, at 640 x 480 and 1920 x 1080. The ratios
// show what the picture class adds around the codec (goal: at most 1.10).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/Ratios.h"
#include "zvreport/ZvImageJPEG.h"

namespace {

// Shared by the class and the bare codec calls, so both sides of a ratio encode at the same
// setting.
constexpr int kQuality = 66;

// A 24-bit bottom-up DIB frame: header and padded rows.
struct Frame {
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> rows;
  // Bytes from one row to the next, padding included; the TurboJPEG baselines pass it as the
  // pitch.
  int stride = 0;
};

// Builds each size once and hands out the cached frame afterwards; non-empty rows mark a finished
// entry. The returned reference stays valid when another size is added, because std::map does not
// move its elements. Nothing locks the map.
const Frame& GetFrame(int width, int height) {
  static std::map<std::pair<int, int>, Frame> frames;
  Frame& f = frames[{width, height}];
  if (!f.rows.empty()) return f;
  // Rounds the row up to a multiple of four bytes, as a DIB requires: a width of 5 gives 15 + 3 =
  // 18, masked to 16. At 640 the row is already 1920 and stays so.
  f.stride = (width * 3 + 3) & ~3;
  f.header.biSize = sizeof(BITMAPINFOHEADER);
  f.header.biWidth = width;
  // A positive height declares the rows bottom-up, which matches the order they are filled in
  // below.
  f.header.biHeight = height;
  f.header.biPlanes = 1;
  f.header.biBitCount = 24;
  f.header.biCompression = BI_RGB;
  f.header.biSizeImage = static_cast<uint32_t>(f.stride * height);
  f.rows.assign(f.header.biSizeImage, 0);
  // The fixed seed repeats the same noise on each run, so timings and JPEG sizes can be compared
  // between runs.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < height; ++y) {
    // y counts from the top of the picture while memory starts at the bottom row: with height 480,
    // y = 0 lands in row 479.
    uint8_t* row = &f.rows[static_cast<size_t>(f.stride) * (height - 1 - y)];
    for (int x = 0; x < width; ++x) {
      int b = 30 + 170 * x / width, g = 40 + 160 * y / height, r = 180 - 100 * (x + y) / (width + height);
      const int dx = x - width / 3, dy = y - height / 2, radius = height / 5;
      if (dx * dx + dy * dy < radius * radius) r = 220, g = 70, b = 40;             // a disc
      if (x > width * 3 / 5 && x < width * 3 / 5 + width / 12 && y > height / 4) r = g = b = 25;  // a post
      // Added on top of the shapes, so the post's 25 becomes 65 where a tile crosses it.
      if (((x / 16) + (y / 16)) % 2 == 0 && y > height * 3 / 4) r += 40, g += 40, b += 40;  // tiles
      r += noise(random), g += noise(random), b += noise(random);
      // Stored blue, green, red, the order TJPF_BGR names in the baselines.
      row[3 * x] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
      row[3 * x + 1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
      row[3 * x + 2] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
  return f;
}

void BM_ImageJpegCreate(benchmark::State& state) {
  const Frame& f = GetFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CZvImageJPEG jpeg;
  for (auto _ : state) {
    if (jpeg.Create(&f.header, f.rows.data(), kQuality) != 1) state.SkipWithError("Create");
  }
  uint8_t* data = nullptr;
  uint32_t size = 0;
  jpeg.GetBuffer(&data, &size);
  state.counters["jpeg_bytes"] = size;
  // Throughput counts uncompressed frame bytes, 921600 per iteration at 640 x 480, so encoders and
  // decoders share one scale.
  state.SetBytesProcessed(state.iterations() * f.header.biSizeImage);
}

void BM_TurboCompressBaseline(benchmark::State& state) {
  const Frame& f = GetFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  tjhandle codec = tjInitCompress();
  const int width = f.header.biWidth, height = f.header.biHeight;
  // Sized for the worst case at this subsampling; TJFLAG_NOREALLOC forbids the codec to grow it,
  // so a smaller buffer could make compression fail.
  unsigned char* out = tjAlloc(static_cast<int>(tjBufSize(width, height, TJSAMP_420)));
  unsigned long size = 0;
  for (auto _ : state) {
    if (tjCompress2(codec, f.rows.data(), width, f.stride, height, TJPF_BGR, &out, &size,
                    TJSAMP_420, kQuality, TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP) != 0)
      state.SkipWithError("tjCompress2");
  }
  state.counters["jpeg_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(state.iterations() * f.header.biSizeImage);
  tjFree(out);
  tjDestroy(codec);
}

void BM_ImageJpegDecode(benchmark::State& state) {
  const Frame& f = GetFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CZvImageJPEG jpeg;
  // Encoded once before the loop, so only decoding is timed.
  jpeg.Create(&f.header, f.rows.data(), kQuality);
  void* buffer = nullptr;
  BITMAPINFOHEADER* header = nullptr;
  uint8_t* bits = nullptr;
  for (auto _ : state) {
    if (jpeg.Decode(&buffer, &header, &bits) != 1) state.SkipWithError("Decode");
  }
  // The pointer lives across iterations, so each Decode receives what the previous one left in it,
  // and it is released once here.
  free(buffer);
  state.SetBytesProcessed(state.iterations() * f.header.biSizeImage);
}

void BM_TurboDecompressBaseline(benchmark::State& state) {
  const Frame& f = GetFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CZvImageJPEG jpeg;  // the same stream as the subject decodes
  jpeg.Create(&f.header, f.rows.data(), kQuality);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  jpeg.GetBuffer(&data, &size);
  const std::vector<unsigned char> stream(data, data + size);
  tjhandle codec = tjInitDecompress();
  // Allocated outside the loop, so the baseline's time holds no output allocation.
  std::vector<unsigned char> rows(f.header.biSizeImage);
  for (auto _ : state) {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // Parsing the header is part of the timed work; it supplies the width and height for the
    // decompression, which is skipped if parsing fails.
    if (tjDecompressHeader3(codec, stream.data(), stream.size(), &width, &height, &subsampling,
                            &colourspace) != 0 ||
        tjDecompress2(codec, stream.data(), stream.size(), rows.data(), width, f.stride, height,
                      TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
      state.SkipWithError("tjDecompress2");
  }
  tjDestroy(codec);
  state.SetBytesProcessed(state.iterations() * f.header.biSizeImage);
}

// Each Args pair becomes part of the benchmark's name, as in BM_ImageJpegCreate/640/480.
#define FRAME_SIZES Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ImageJpegCreate)->FRAME_SIZES;
BENCHMARK(BM_TurboCompressBaseline)->FRAME_SIZES;
BENCHMARK(BM_ImageJpegDecode)->FRAME_SIZES;
BENCHMARK(BM_TurboDecompressBaseline)->FRAME_SIZES;

// Initialising this constant runs the lambda during static initialisation. The size strings must
// match the Args pairs above, since the ratios refer to benchmarks by full name.
const int registered = [] {
  for (const char* size : {"640/480", "1920/1080"}) {
    zv::bench::AddRatio(std::string("BM_ImageJpegCreate/") + size,
                        std::string("BM_TurboCompressBaseline/") + size);
    zv::bench::AddRatio(std::string("BM_ImageJpegDecode/") + size,
                        std::string("BM_TurboDecompressBaseline/") + size);
  }
  return 0;
}();

}  // namespace
