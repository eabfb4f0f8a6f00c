// A host written in the integer type names of the original interface (BYTE, WORD, DWORD, BOOL):
// it builds a picture, encodes it and reads the compressed bytes back through GetBuffer.
#include <zvreport/ZvImageDIB.h>
#include <zvreport/ZvImageJPEG.h>
#include <zvreport/ZvReport.h>

#include <cstdio>
#include <vector>

static BOOL FillFrame(std::vector<BYTE>& pixels, DWORD width, DWORD height) {
  const DWORD stride = (width * 3 + 3) & ~3u;
  pixels.assign(stride * height, 0);
  for (DWORD y = 0; y < height; ++y)
    for (DWORD x = 0; x < width; ++x) {
      BYTE* px = &pixels[y * stride + x * 3];
      px[0] = static_cast<BYTE>(x * 4);
      px[1] = static_cast<BYTE>(y * 4);
      px[2] = 0x80;
    }
  return TRUE;
}

int main() {
  const DWORD width = 40, height = 30;
  std::vector<BYTE> pixels;
  if (!FillFrame(pixels, width, height)) return 1;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = static_cast<int>(width);
  header.biHeight = static_cast<int>(height);
  header.biPlanes = 1;
  const WORD bitCount = 24;
  header.biBitCount = bitCount;
  header.biSizeImage = 0;  // uncompressed: the size follows from the other fields
  CZvImageJPEG jpeg;
  if (!jpeg.Create(&header, pixels.data(), 66)) return 2;
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!jpeg.GetBuffer(&data, &size) || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 3;
  CZvImageDIB picture;
  if (!picture.Create(&jpeg)) return 4;
  printf("picture of %u JPEG bytes\n", static_cast<unsigned>(size));
  return 0;
}
