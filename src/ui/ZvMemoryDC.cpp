/*
 * Keeps a QImage and a QPainter opened on it in step, so that drawing code can use the painter as
 * a device context. Create opens the pair and clears it, GetSafeHdc lends the painter out, BitBlt
 * copies pixels from one such surface to another, and DeleteDC closes the pair. An active painter
 * is the sign that this object has a surface, whatever size is stored.
 */
#include "ui/ZvMemoryDC.h"

#include "foundation/ZvLogger.h"

namespace {

// What an open painter without a picture stands for: the empty surface it is handed back to.
const QImage& EmptySurface() {
  static const QImage surface;
  return surface;
}

// Red sits in the low byte: ZvRgb(0, 0, 255) is 0xFF0000, which unpacks here to red 0, green 0,
// blue 255.
QColor ToColor(COLORREF colour) {
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

}  // namespace

CZvMemoryDC::CZvMemoryDC() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvMemoryDC::CZvMemoryDC", "");
}

CZvMemoryDC::~CZvMemoryDC() {
  // The qualified call names this class's DeleteDC outright, since virtual dispatch in a
  // destructor would not reach an override anyway.
  if (m_dc.isActive()) CZvMemoryDC::DeleteDC();
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvMemoryDC::~CZvMemoryDC", "");
  m_bitmap = QImage();
}

int CZvMemoryDC::Create(int width, int height, COLORREF background) {
  if (width != m_width || height != m_height) {
    if (m_dc.isActive()) DeleteDC();
    m_width = width;
    m_height = height;
    if (width > 0 && height > 0) {
      QImage bitmap(width, height, QImage::Format_RGB32);
      if (!bitmap.isNull()) {
        m_bitmap = std::move(bitmap);
        CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvMemoryDC::Create", "created %p",
                       static_cast<void*>(&m_bitmap));
        if (m_dc.begin(&m_bitmap)) {
          m_previous = &EmptySurface();
          CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvMemoryDC::Create", "select return %p",
                         m_previous);
        }
      }
    }
  }
  if (m_dc.isActive()) {
    // Source mode overwrites old pixels instead of blending with them; save and restore keep it
    // from leaking into later drawing through the shared painter.
    m_dc.save();
    m_dc.setCompositionMode(QPainter::CompositionMode_Source);
    m_dc.fillRect(0, 0, m_width, m_height, ToColor(background));
    m_dc.restore();
  }
  return 1;
}

int CZvMemoryDC::DeleteDC() {
  const bool had = m_dc.isActive();
  if (m_previous != nullptr) {
    CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvMemoryDC::DeleteDC", "select %p", m_previous);
    m_previous = nullptr;
  }
  // The painter has to end before the image it draws on is released below.
  if (had) m_dc.end();
  if (!m_bitmap.isNull()) {
    CZvLogger::Log(LOG_DETAIL, LOG_INFO, this, "CZvMemoryDC::DeleteDC", "DeleteObject for %p",
                   static_cast<void*>(&m_bitmap));
    m_bitmap = QImage();
  }
  return had ? 1 : 0;
}

HDC CZvMemoryDC::GetSafeHdc() { return m_dc.isActive() ? &m_dc : nullptr; }

int CZvMemoryDC::BitBlt(int x, int y, int width, int height, const CZvMemoryDC& source, int sx,
                        int sy) {
  if (!m_dc.isActive() || source.m_bitmap.isNull()) return 0;
  m_dc.save();
  m_dc.setCompositionMode(QPainter::CompositionMode_Source);
  // A block copied within one surface is read from a snapshot, not from pixels being written.
  const QImage from = &source == this ? source.m_bitmap.copy(sx, sy, width, height) : QImage();
  if (from.isNull())
    m_dc.drawImage(QRect(x, y, width, height), source.m_bitmap, QRect(sx, sy, width, height));
  else
    m_dc.drawImage(QPoint(x, y), from);
  m_dc.restore();
  return 1;
}
