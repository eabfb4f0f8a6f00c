/*
 * Compares the outer byte pairs in memory; the image overload fetches the image's buffer and hands
 * it to the pointer one.
 */
#include "images/JpegMarkers.h"

#include "zvreport/ZvImageJPEG.h"

namespace zv::images {

bool HasJpegMarkers(const uint8_t* data, size_t size) {
  // The size test comes first, so size - 2 cannot wrap.
  return data != nullptr && size >= 4 && data[0] == 0xFF && data[1] == 0xD8 &&
         data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

bool HasJpegMarkers(const CZvImageJPEG& image) {
  BYTE* data = nullptr;
  DWORD size = 0;
  return image.GetBuffer(&data, &size) != 0 && HasJpegMarkers(data, size);
}

}  // namespace zv::images
