// The smallest useful host: records one event with a picture and checks the results.
#include <zvreport/ZvImageJPEG.h>
#include <zvreport/ZvReport.h>

#include <cstdio>
#include <vector>

// Runs one pass through the recording interface, where the position StoreEvent fills in is what
// ties the picture to its event. Exit codes 1 to 4 tell which stage failed; the results of
// OnSensor and OnFilter are not checked.
class Station : public CZvReport {
 public:
  int OnSessionStart() override { return 0; }
  // Returning 1 agrees to pruning, so an existing archive given as the argument can lose sessions
  // past the retention passed to Create.
  int OnQueryPrune() override { return 1; }
};

int main(int argc, char** argv) {
  const char* archive = argc > 1 ? argv[1] : "archive";
  Station station;
  if (!station.Create(archive, 30)) return 1;
  station.OnSensor("Gate camera", 0.5f, 1.0f);
  station.OnFilter(1, "Motion");
  SYSTEMTIME now{2026, 12, 3, 16, 12, 0, 0, 0};
  LARGE_INTEGER position{};
  if (!station.StoreEvent(&now, 1, 1, 0, 1, 0.5f, 0.5f, &position, "Motion at the %s", "gate"))
    return 2;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 64;
  header.biHeight = 48;
  header.biPlanes = 1;
  header.biBitCount = 24;
  // Rows are padded to 4 bytes in a DIB; 64 * 3 = 192 already is a multiple, so 192 * 48 = 9216
  // bytes need no padding.
  header.biSizeImage = 64 * 3 * 48;
  std::vector<unsigned char> pixels(header.biSizeImage, 128);
  CZvImageDIB picture;
  if (!picture.Create(&header, pixels.data()) || !station.StoreImage(picture, &position)) return 3;
  // The compressed bytes, read with the fixed-width integer types.
  CZvImageJPEG jpeg;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!jpeg.Create(&header, pixels.data(), 66) || !jpeg.GetBuffer(&data, &size)) return 4;
  printf("event stored at %lld with a picture\n", static_cast<long long>(position.QuadPart));
  return 0;
}
