// A recording host for the soak run: records events at a steady pace into an archive for a
// number of seconds, a picture every tenth event, and prints what it stored and when its
// session started, so that the run can compare what readers find with what was written.
//   soak_host ARCHIVE SECONDS EVENTS_PER_SECOND
#include <zvreport/ZvReport.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

class Host : public CZvReport {
 public:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: soak_host ARCHIVE SECONDS EVENTS_PER_SECOND\n");
    return 2;
  }
  const double seconds = atof(argv[2]);
  const int rate = atoi(argv[3]);
  Host host;
  if (!host.Create(argv[1], 36500)) return 1;
  host.OnSensor("Soak camera", 0.5f, 1.0f);
  host.OnFilter(1, "Motion");

  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 160;
  header.biHeight = 120;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biSizeImage = 160 * 3 * 120;
  std::vector<unsigned char> pixels(header.biSizeImage);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  CZvImageDIB frame;
  if (!frame.Create(&header, pixels.data())) return 1;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long long stored = 0, failed = 0, pictures = 0;
  for (long long i = 0; Clock::now() < end; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
    time_t seconds = time(nullptr);
    tm local;
    localtime_r(&seconds, &local);
    SYSTEMTIME now{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                   static_cast<uint16_t>(local.tm_wday), static_cast<uint16_t>(local.tm_mday),
                   static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                   static_cast<uint16_t>(local.tm_sec), 0};
    LARGE_INTEGER position{};
    if (!host.StoreEvent(&now, 1, 1, 0, 1, 0.5f, 0.5f, &position, "Soak event %lld", i)) {
      ++failed;
      continue;
    }
    ++stored;
    if (i % 10 == 0 && host.StoreImage(frame, &position)) ++pictures;
  }
  printf("stored %lld events (%lld pictures), %lld failed\n", stored, pictures, failed);
  return failed == 0 ? 0 : 1;
}
