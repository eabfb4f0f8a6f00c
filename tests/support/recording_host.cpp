// A recording host for the crash tests: records events with pictures into an archive through
// the public interface until it is killed (or until --events are stored), and acknowledges
// each event on standard output once its store and its pictures' stores have returned:
//
//   recording run R sync-interval MS|default|unsupported
//   ack N MS      event N of run R and its pictures stored, MS the wall clock (ms since 1970)
//
// Event N of run R reads "run R event N" and carries 1 + N % 3 pictures, so a reader can tell
// every run's events apart, find gaps and count pictures. Single-threaded; the library's own
// threads run beside it.
#include <zvreport/ZvReport.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace {

class Station : public CZvReport {
 public:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }  // the runs' history stays
};

// The library's sync interval, where this build of it has one; false otherwise.
template <class Report>
bool SetSyncInterval(Report& report, int milliseconds) {
  if constexpr (requires { report.SetSyncInterval(milliseconds); }) {
    report.SetSyncInterval(milliseconds);
    return true;
  } else {
    return false;
  }
}

SYSTEMTIME LocalNow(long long* epochMs) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  *epochMs = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return zv::platform::ToLocalSystemTime(ts);
}

// A 160x120 picture that differs with the event and the picture's place in it, so that the
// compressed sizes vary.
bool MakePicture(int event, int k, CZvImageDIB* dib) {
  constexpr int kWidth = 160, kHeight = 120;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = kWidth;
  header.biHeight = kHeight;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biSizeImage = kWidth * 3 * kHeight;
  std::vector<unsigned char> pixels(header.biSizeImage);
  unsigned seed = static_cast<unsigned>(event * 7919 + k * 104729);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      unsigned char* p = &pixels[static_cast<size_t>((y * kWidth + x) * 3)];
      p[0] = static_cast<unsigned char>(x + event);
      p[1] = static_cast<unsigned char>(y * 2 + k * 40);
      p[2] = static_cast<unsigned char>((seed >> 16) & ((event % 4 + 1) * 16 - 1));
    }
  return dib->Create(&header, pixels.data()) != 0;
}

int Usage() {
  fprintf(stderr,
          "usage: recording_host ARCHIVE RUN [--sync-interval MS] [--pace MS] [--events N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* archive = argv[1];
  const int run = atoi(argv[2]);
  int syncInterval = -1, paceMs = 0, events = 0;
  if (argc % 2 == 0) return Usage();
  for (int i = 3; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--sync-interval") == 0) syncInterval = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--pace") == 0) paceMs = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--events") == 0) events = atoi(argv[i + 1]);
    else return Usage();
  }

  Station station;
  const char* sync = "default";
  char syncText[32];
  if (syncInterval >= 0) {
    snprintf(syncText, sizeof syncText, "%d", syncInterval);
    sync = SetSyncInterval(station, syncInterval) ? syncText : "unsupported";
  }
  if (!station.Create(archive, 30)) return fprintf(stderr, "cannot open %s\n", archive), 1;
  printf("recording run %d sync-interval %s\n", run, sync);
  fflush(stdout);
  station.OnSensor("Gate camera", 0.5f, 1.0f);
  station.OnFilter(1, "Motion");

  for (int n = 1; events == 0 || n <= events; ++n) {
    long long epochMs = 0;
    SYSTEMTIME now = LocalNow(&epochMs);
    LARGE_INTEGER position{};
    if (!station.StoreEvent(&now, 1, 1, 0, 1, 0.5f, 0.5f, &position, "run %d event %d", run, n))
      return fprintf(stderr, "event %d not stored\n", n), 1;
    for (int k = 0; k < 1 + n % 3; ++k) {
      CZvImageDIB picture;
      if (!MakePicture(n, k, &picture) || !station.StoreImage(picture, &position))
        return fprintf(stderr, "picture %d of event %d not stored\n", k, n), 1;
    }
    LocalNow(&epochMs);
    printf("ack %d %lld\n", n, epochMs);
    fflush(stdout);
    if (paceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
  }
  station.Destroy();
  return 0;
}
