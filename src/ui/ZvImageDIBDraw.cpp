// CZvImageDIB::Draw, the one picture operation that needs a painter: it lives with the user
// interface so that the core library stays free of Qt.
#include <QImage>
#include <QPainter>
#include <cstring>

#include "foundation/ZvLogger.h"
#include "images/DibFormat.h"
#include "zvreport/ZvImageDIB.h"

namespace {

using zv::images::ColourCount;

QList<QRgb> ColourTable(const BITMAPINFOHEADER& h) {
  const auto* table = reinterpret_cast<const uint8_t*>(&h) + sizeof(BITMAPINFOHEADER);
  QList<QRgb> colours;
  const uint32_t n = ColourCount(h.biBitCount);
  colours.reserve(static_cast<qsizetype>(n));
  for (uint32_t i = 0; i < n; ++i, table += 4) colours.append(qRgb(table[2], table[1], table[0]));
  return colours;
}

// The rows as a picture with its first row at the top of memory order (the caller mirrors
// bottom-up rows). The picture may share the DIB's memory: use it while the lock is held.
QImage WrapRows(const BITMAPINFOHEADER& h, const uint8_t* bits) {
  const int width = h.biWidth;
  const int height = static_cast<int>(zv::images::AbsHeight(h));
  const qsizetype stride = static_cast<qsizetype>(zv::platform::DibStride(width, h.biBitCount));
  switch (h.biBitCount) {
    case 32:
      return QImage(bits, width, height, stride, QImage::Format_RGB32);
    case 24:
      return QImage(bits, width, height, stride, QImage::Format_BGR888);
    case 16:
      return QImage(bits, width, height, stride, QImage::Format_RGB555);
    case 8: {
      QImage image(bits, width, height, stride, QImage::Format_Indexed8);
      image.setColorTable(ColourTable(h));
      return image;
    }
    case 1: {
      QImage image(bits, width, height, stride, QImage::Format_Mono);
      image.setColorTable(ColourTable(h));
      return image;
    }
    case 4: {
      QImage image(width, height, QImage::Format_Indexed8);
      if (image.isNull()) return image;
      image.setColorTable(ColourTable(h));
      for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits + stride * y;
        uchar* out = image.scanLine(y);
        for (int x = 0; x < width; ++x)
          out[x] = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
      }
      return image;
    }
    default:
      return QImage();
  }
}

}  // namespace

int CZvImageDIB::Draw(HDC dc, const RECT* rect, int stretch, int flip) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_bits == nullptr || m_header == nullptr) return 0;
  const BITMAPINFOHEADER& h = *m_header;
  const int width = h.biWidth;
  const int height = static_cast<int>(zv::images::AbsHeight(h));
  const RECT area = rect ? *rect : RECT{0, 0, width, height};
  CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvImageDIB::Draw", "%p,%p(%d,%d,%d,%d),%d",
                 static_cast<void*>(dc), static_cast<const void*>(rect), area.left, area.top,
                 area.right, area.bottom, stretch);

  // Rows run bottom-up for a positive height; flip draws them the other way round.
  const bool bottomUp = (h.biHeight > 0) != (flip != 0);
  QImage picture = WrapRows(h, m_bits);
  bool drawn = false;
  if (dc != nullptr && dc->isActive() && !picture.isNull()) {
    if (bottomUp) picture = picture.mirrored(false, true);
    if (stretch) {
      int w = area.right - area.left;
      int hgt = area.bottom - area.top;
      // A rectangle given right to left or bottom to top mirrors the picture.
      if (w < 0 || hgt < 0) picture = picture.mirrored(w < 0, hgt < 0);
      const QRect target(w < 0 ? area.right : area.left, hgt < 0 ? area.bottom : area.top,
                         w < 0 ? -w : w, hgt < 0 ? -hgt : hgt);
      const bool smooth = dc->testRenderHint(QPainter::SmoothPixmapTransform);
      dc->setRenderHint(QPainter::SmoothPixmapTransform, true);
      if (!target.isEmpty()) dc->drawImage(target, picture);
      dc->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    } else {
      const int x = area.left + ((area.right - area.left - width) >> 1);
      const int y = area.top + ((area.bottom - area.top - height) >> 1);
      dc->drawImage(QPoint(x, y), picture);
    }
    drawn = true;
  }
  // The header as drawn: a flipped picture is logged with its height negated.
  const int loggedHeight = flip ? -h.biHeight : h.biHeight;
  if (drawn) {
    CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvImageDIB::Draw",
                   "Bytes: %p, Bmi: %p(W:%d,H:%d,BC:%d,SI:%d,C:%d,P:%d,S:%d,CI:%d,CU:%d,PXPM:%d,"
                   "PXPM:%d)",
                   static_cast<const void*>(m_bits), static_cast<const void*>(m_header),
                   h.biWidth, loggedHeight, h.biBitCount, h.biSizeImage, h.biCompression,
                   h.biPlanes, h.biSize, h.biClrImportant, h.biClrUsed, h.biXPelsPerMeter,
                   h.biYPelsPerMeter);
  } else {
    // No painter to draw with (or a format without a picture): there is no system error code.
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvImageDIB::Draw",
                   "GetLastError=%d, Bytes: %p, Bmi: %p(W:%d,H:%d,BC:%d,SI:%d,C:%d,P:%d,S:%d,"
                   "CI:%d,CU:%d,PXPM:%d,PXPM:%d)",
                   0, static_cast<const void*>(m_bits), static_cast<const void*>(m_header),
                   h.biWidth, loggedHeight, h.biBitCount, h.biSizeImage, h.biCompression,
                   h.biPlanes, h.biSize, h.biClrImportant, h.biClrUsed, h.biXPelsPerMeter,
                   h.biYPelsPerMeter);
  }
  return 1;
}
