// The host's store path end to end: CZvReport::StoreEvent (facade, storage root, storage link,
// archive) beside the archive's DoWriteEvent alone and beside one open descriptor with one
// write() per record; and StoreImage of a 640 x 480 24-bit DIB beside raw tjCompress2 at the
// same quality plus one file write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/ZvReportProvider.h"
#include "support/Ratios.h"
#include "zvreport/ZvReport.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder that is also the working directory ("report.dat" lands there).
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "zvbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = pattern;
    m_previous = fs::current_path();
    fs::current_path(m_path);
  }
  ~Scratch() {
    std::error_code ec;
    // Leave the folder before removing it: otherwise the process would stand in a deleted
    // directory, and the next Scratch would fail when it asks for the current path. The error_code
    // overloads keep the destructor from throwing.
    fs::current_path(m_previous, ec);
    fs::remove_all(m_path, ec);
  }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
  fs::path m_previous;
};

class Host : public CZvReport {
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }
};

SYSTEMTIME kTime{2026, 12, 3, 16, 10, 0, 0, 0};

void BM_FacadeStoreEvent(benchmark::State& state) {
  // Declared before the host, so the folder outlives it and is removed only after the host is
  // destroyed.
  Scratch scratch;
  Host host;
  if (!host.Create((scratch / "archive").c_str(), 30)) std::abort();
  LARGE_INTEGER position;
  for (auto _ : state)
    host.StoreEvent(&kTime, 1, 1, 0, 1, 0.5f, 0.5f, &position, "Motion at the %s", "gate");
}
BENCHMARK(BM_FacadeStoreEvent);

void BM_ArchiveDoWriteEvent(benchmark::State& state) {
  Scratch scratch;
  CZvReportProvider archive;
  archive.SetHistoryThreadForTest(false);
  if (!archive.Create("Local", (scratch / "archive").c_str(), 30)) std::abort();
  zv::archive::EventRecord record;
  // The same text that the facade benchmark builds from "Motion at the %s" and "gate", but
  // formatted once outside the loop, so the cost of formatting counts only in the facade's figure.
  snprintf(record.text, sizeof record.text, "Motion at the gate");
  LARGE_INTEGER position;
  for (auto _ : state) archive.DoWriteEvent(&record, &position);
}
BENCHMARK(BM_ArchiveDoWriteEvent);

void BM_OpenDescriptorWrite(benchmark::State& state) {
  Scratch scratch;
  int fd = open((scratch / "event.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  uint8_t record[zv::archive::kEventRecordSize] = {};
  // The descriptor's own offset advances with each write, so the file grows by one record per pass
  // with no seek.
  for (auto _ : state) benchmark::DoNotOptimize(write(fd, record, sizeof record));
  close(fd);
}
BENCHMARK(BM_OpenDescriptorWrite);

// A 640 x 480 frame with gradients, shapes and noise.
struct Frame {
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> rows;
  Frame() {
    // 640 * 3 gives 1920 bytes, already a multiple of 4 as DIB rows require, so no padding is
    // needed and the image takes 921,600 bytes.
    const int w = 640, h = 480, stride = w * 3;
    header = BITMAPINFOHEADER{40, w, h, 1, 24, BI_RGB, static_cast<uint32_t>(stride * h), 0, 0, 0, 0};
    rows.resize(header.biSizeImage);
    // A fixed seed yields the same noise in every run, so both image benchmarks compress identical
    // pixels.
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rows[static_cast<size_t>(y * stride + x * 3)];
        const bool disc = (x - 200) * (x - 200) + (y - 240) * (y - 240) < 90 * 90;
        // Bytes are in blue, green, red order. The sums stay within a byte: blue reaches at most
        // 30 + 169 + 11 = 210, and red outside the disc never falls below 180 - 99 = 81.
        p[0] = static_cast<uint8_t>(disc ? 40 : 30 + 170 * x / w + random() % 12);
        p[1] = static_cast<uint8_t>(disc ? 70 : 40 + 160 * y / h + random() % 12);
        p[2] = static_cast<uint8_t>(disc ? 220 : 180 - 100 * (x + y) / (w + h) + random() % 12);
      }
  }
};

void BM_FacadeStoreImage640(benchmark::State& state) {
  Scratch scratch;
  Host host;
  if (!host.Create((scratch / "archive").c_str(), 30)) std::abort();
  Frame frame;
  CZvImageDIB dib;
  if (!dib.Create(&frame.header, frame.rows.data())) std::abort();
  for (auto _ : state) host.StoreImage(dib, nullptr);
}
BENCHMARK(BM_FacadeStoreImage640)->Unit(benchmark::kMillisecond);

void BM_RawCompressAndWrite640(benchmark::State& state) {
  Scratch scratch;
  Frame frame;
  tjhandle codec = tjInitCompress();
  // Sized for the worst case at this subsampling, because TJFLAG_NOREALLOC below forbids the codec
  // to enlarge the buffer.
  std::vector<unsigned char> out(tjBufSize(640, 480, TJSAMP_420));
  const std::string file = scratch / "image000.jpg";
  for (auto _ : state) {
    unsigned char* buffer = out.data();
    // tjCompress2 overwrites size with the length of the JPEG, which the write then uses, so it is
    // set anew for each pass.
    unsigned long size = out.size();
    // The pixel format and TJFLAG_BOTTOMUP must agree with Frame: its bytes are BGR, and its
    // positive height means the first row in memory is the bottom one.
    tjCompress2(codec, frame.rows.data(), 640, 640 * 3, 480, TJPF_BGR, &buffer, &size, TJSAMP_420,
                66, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, buffer, size));
    close(fd);
  }
  tjDestroy(codec);
}
BENCHMARK(BM_RawCompressAndWrite640)->Unit(benchmark::kMillisecond);

const int registered = [] {
  zv::bench::AddRatio("BM_FacadeStoreEvent", "BM_ArchiveDoWriteEvent");
  zv::bench::AddRatio("BM_FacadeStoreEvent", "BM_OpenDescriptorWrite");
  zv::bench::AddRatio("BM_FacadeStoreImage640", "BM_RawCompressAndWrite640");
  return 0;
}();

}  // namespace
