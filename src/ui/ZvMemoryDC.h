// CZvMemoryDC: an off-screen drawing surface, a 32-bit picture of a given size with a painter
// kept open on it (the painter is the surface's HDC). The image views draw pictures, dots and
// targets into one and then show it in their window by one block copy, so that the window
// never shows a half-drawn frame. Owned by value by its view; it owns the picture and the
// painter and releases both in DeleteDC and in its destructor. No lock: used only on the
// thread that owns the report browser's windows.
#pragma once

#include <QImage>
#include <QPainter>
#include <cstdint>

#include "zvreport/PlatformTypes.h"

// A colour as 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF ZvRgb(int red, int green, int blue) {
  return static_cast<COLORREF>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}

class CZvMemoryDC {
 public:
  CZvMemoryDC();
  virtual ~CZvMemoryDC();
  CZvMemoryDC(const CZvMemoryDC&) = delete;
  CZvMemoryDC& operator=(const CZvMemoryDC&) = delete;

  // Makes sure the surface is width x height (a new size replaces picture and painter) and
  // fills it with the background colour. Returns 1; a size of 0 or a picture that cannot be
  // allocated leaves the size stored without a surface.
  int Create(int width, int height, COLORREF background);

  // Ends the painter and frees the picture. Non-zero when there was a surface.
  virtual int DeleteDC();

  // The painter of the surface, null when there is none.
  HDC GetSafeHdc();
  // The picture (null image when there is no surface). Read it while no one draws; copy it
  // (QImage::copy) to keep it, since the open painter writes into shared data.
  const QImage& GetBitmap() const { return m_bitmap; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }

  // Copies the width x height block at (sx, sy) of source to (x, y) of this surface, pixels
  // replaced as they are. 0 when either side has no surface.
  int BitBlt(int x, int y, int width, int height, const CZvMemoryDC& source, int sx, int sy);

 private:
  int m_width = 0;
  int m_height = 0;
  QImage m_bitmap;                 // the picture the painter draws into
  QPainter m_dc;                   // active while there is a surface
  const void* m_previous = nullptr;  // what the painter stood for before the picture; null when none
};
