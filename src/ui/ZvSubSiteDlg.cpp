/*
 * Shows a picture fitted into the pane and marks event positions on it. m_clean holds the picture
 * alone and m_work the picture with its dots, so ClearTarget can remove the dots by copying one
 * over the other. The position cross is in neither bitmap; OnPaint draws it on top. Events give
 * positions as fractions of the picture, which are mapped through m_rect, so Draw has to set that
 * rectangle before dots or the cross are placed.
 */
#include "ui/ZvSubSiteDlg.h"

#include <QPainter>
#include <cmath>

#include "foundation/ZvLogger.h"
#include "zvreport/ZvImageDIB.h"
#include "zvreport/ZvImageJPEG.h"

namespace {

const QColor kTargetColour(255, 63, 63);
const QColor kCrossColour(255, 255, 255);
constexpr int kCrossArm = 4;  // the cross runs from -4 to +4 around its centre

// trunc(extent x fraction) + origin, false when the product is not a usable pixel.
bool MapAxis(int origin, int extent, float fraction, int* out) {
  // With origin 40, extent 320 and fraction 0.5 the result is 200. The range check comes before
  // the cast because converting NaN or a huge double to int is undefined; the 1e8 limit also
  // leaves room for adding the origin.
  const double pixel = std::trunc(static_cast<double>(extent) * static_cast<double>(fraction));
  if (!std::isfinite(pixel) || std::fabs(pixel) > 1e8) return false;
  *out = static_cast<int>(pixel) + origin;
  return true;
}

}  // namespace

CZvSubSiteDlg::CZvSubSiteDlg() = default;
CZvSubSiteDlg::~CZvSubSiteDlg() = default;

void CZvSubSiteDlg::OnSize(int, int cx, int cy) {
  // The picture is not redrawn here; Draw must be called again for the new size. ForgetDots has to
  // follow the Create calls, as it sizes its table from m_work.
  m_work.Create(cx, cy, 0);
  m_clean.Create(cx, cy, 0);
  m_rect = RECT{0, 0, cx, cy};
  m_positionShown = 0;
  ForgetDots();
  if (GetWindow()) GetWindow()->update();
  CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvSubSiteDlg::OnSize", "");
}

void CZvSubSiteDlg::OnPaint(QPainter& painter, const QRect& area) {
  if (!m_work.GetBitmap().isNull()) painter.drawImage(area, m_work.GetBitmap(), area);
  // The cross belongs to the window, not to the work picture; it is shown again whenever the
  // window is repainted while it is on.
  if (m_positionShown) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kCrossColour, 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(m_x - kCrossArm, m_y - kCrossArm, m_x + kCrossArm, m_y + kCrossArm);
    painter.drawLine(m_x + kCrossArm, m_y - kCrossArm, m_x - kCrossArm, m_y + kCrossArm);
  }
  CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvSubSiteDlg::OnPaint", "");
}

int CZvSubSiteDlg::Draw(const CZvImageJPEG* picture) {
  const int cx = m_work.GetWidth();
  const int cy = m_work.GetHeight();
  m_clean.Create(cx, cy, 0);
  m_rect = RECT{0, 0, cx, cy};
  if (picture != nullptr && cx > 0 && cy > 0) {
    CZvImageDIB dib;
    if (dib.Create(picture)) {
      int w = 0, h = 0;
      {
        std::lock_guard<std::recursive_mutex> guard(dib.GetLock());
        w = dib.GetHeader()->biWidth;
        // A DIB header has a negative height when its rows are stored top down.
        h = std::abs(dib.GetHeader()->biHeight);
      }
      if (w > 0 && h > 0) {
        const double f = static_cast<double>(w) / static_cast<double>(h);
        int right, bottom;
        // Keeps the proportions: a 640x320 picture in a 400x300 pane has f = 2, above 1.33, so it
        // becomes 400x200 and is centred with dy = 50, giving the rectangle 0, 50, 400, 250.
        if (f >= static_cast<double>(cx) / static_cast<double>(cy)) {
          right = cx;
          bottom = static_cast<int>(std::trunc(cx / f));
        } else {
          right = static_cast<int>(std::trunc(cy * f));
          bottom = cy;
        }
        const int dx = (cx - right) / 2;
        const int dy = (cy - bottom) / 2;
        m_rect = RECT{dx, dy, right + dx, bottom + dy};
        dib.Draw(m_clean.GetSafeHdc(), &m_rect, 1, 0);
      }
    }
  }
  // Done without a picture too: m_work then takes over the newly created m_clean, and m_rect
  // covers the whole pane.
  m_work.BitBlt(0, 0, cx, cy, m_clean, 0, 0);
  ForgetDots();
  m_x = 0;
  m_y = 0;
  m_positionShown = 0;
  if (GetWindow()) GetWindow()->update();
  CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvSubSiteDlg::Draw", "");
  return 1;
}

bool CZvSubSiteDlg::MapPosition(float x, float y, int* px, int* py) const {
  // Fractions outside 0 to 1 are not clamped and map outside the picture. On false, *px may
  // already have been set.
  return MapAxis(m_rect.left, m_rect.right - m_rect.left, x, px) &&
         MapAxis(m_rect.top, m_rect.bottom - m_rect.top, y, py);
}

int CZvSubSiteDlg::DrawTarget(const EventHead* event) {
  if (event == nullptr) return 1;
  return DrawTargets(event, 1);
}

int CZvSubSiteDlg::DrawTargets(const EventHead* events, int count) {
  QPainter* dc = m_work.GetSafeHdc();
  const int cx = m_work.GetWidth();
  const int cy = m_work.GetHeight();
  QRect dirty;
  for (int i = 0; i < count; ++i) {
    const EventHead& event = events[i];
    if (!event.HasPosition()) continue;
    int x = 0, y = 0;
    if (!MapPosition(event.x, event.y, &x, &y)) continue;
    // A centre outside the pane has no entry in the table and is not counted, but it is still
    // drawn: with x = -1 the dot spans -2 to 0 and touches column 0.
    if (x >= 0 && x < cx && y >= 0 && y < cy) {
      const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x);
      // Events that fall on an already dotted pixel are skipped, so m_dots counts distinct pixels,
      // not events.
      if (pixel >= m_dotted.size() || m_dotted[pixel]) continue;
      m_dotted[pixel] = true;
      ++m_dots;
    }
    const QRect dot(x - 1, y - 1, 3, 3);
    if (dc != nullptr) dc->fillRect(dot, kTargetColour);
    dirty |= dot;
  }
  // The window shows the new dots; the paint handler draws the cross over them last.
  if (!dirty.isEmpty()) {
    if (GetWindow()) GetWindow()->update(dirty);
    DrawCross();
    CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvSubSiteDlg::DrawTarget", "");
  }
  return 1;
}

int CZvSubSiteDlg::ClearTarget() {
  // The copy may fail on a pane without size; that case is not logged as an error.
  if (!m_work.BitBlt(0, 0, m_clean.GetWidth(), m_clean.GetHeight(), m_clean, 0, 0) &&
      m_work.GetWidth() > 0 && m_work.GetHeight() > 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvSubSiteDlg::ClearTarget",
                   "Restore orinal failed");
  }
  ForgetDots();
  if (GetWindow())
    GetWindow()->update();
  else
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvSubSiteDlg::ClearTarget",
                   "Paint orinal failed");
  // Clearing the flag after update() is early enough, because update() only schedules the repaint
  // and OnPaint reads the flag later.
  m_positionShown = 0;
  return 1;
}

int CZvSubSiteDlg::DrawPosition(const EventHead* head) {
  if (m_positionShown) {
    m_positionShown = 0;
    // Must use the old m_x and m_y, before they are overwritten below, so that the area of the
    // previous cross is repainted without it.
    if (GetWindow()) GetWindow()->update(CrossArea(m_x, m_y));
  }
  if (head != nullptr && head->HasPosition()) {
    int x = 0, y = 0;
    if (MapPosition(head->x, head->y, &x, &y)) {
      m_positionShown = 1;
      m_x = x;
      m_y = y;
      DrawCross();
      CZvLogger::Log(LOG_VERBOSE, LOG_INFO, this, "CZvSubSiteDlg::DrawPosition", "");
    }
  }
  return 1;
}

int CZvSubSiteDlg::DrawCross() {
  if (!m_positionShown) return 0;
  if (GetWindow()) GetWindow()->update(CrossArea(m_x, m_y));
  return 1;
}

void CZvSubSiteDlg::ForgetDots() {
  m_dotted.assign(static_cast<size_t>(m_work.GetWidth()) * static_cast<size_t>(m_work.GetHeight()),
                  false);
  m_dots = 0;
}

// For x = 50 the area runs from 44 to 56, 13 pixels: the centre, and on either side 4 for the arm
// and 2 for the pen.
QRect CZvSubSiteDlg::CrossArea(int x, int y) {
  // The arms with the pen's width on every side.
  return QRect(x - kCrossArm - 2, y - kCrossArm - 2, 2 * kCrossArm + 5, 2 * kCrossArm + 5);
}
