/*
 * Keeps the pane's content in a memory bitmap that OnSize creates at the pane's size, SetPicture
 * draws into and OnPaint copies from, so painting decodes nothing.
 */
#include "ui/ZvEventImageDlg.h"

#include <QPainter>

#include "zvreport/ZvImageDIB.h"
#include "zvreport/ZvImageJPEG.h"

CZvEventImageDlg::CZvEventImageDlg() = default;
CZvEventImageDlg::~CZvEventImageDlg() = default;

void CZvEventImageDlg::OnSize(int, int cx, int cy) {
  // Nothing here draws the picture again at the new size; that takes another SetPicture.
  m_picture.Create(cx, cy, 0);
  if (GetWindow()) GetWindow()->update();
}

void CZvEventImageDlg::OnPaint(QPainter& painter, const QRect& area) {
  if (!m_picture.GetBitmap().isNull()) painter.drawImage(area, m_picture.GetBitmap(), area);
}

int CZvEventImageDlg::SetPicture(const CZvImageJPEG* picture) {
  const int cx = m_picture.GetWidth();
  const int cy = m_picture.GetHeight();
  if (picture != nullptr) {
    if (m_picture.GetSafeHdc() == nullptr) return 1;  // a pane of no size shows nothing
    CZvImageDIB dib;
    if (dib.Create(picture)) {
      const RECT whole{0, 0, cx, cy};
      dib.Draw(m_picture.GetSafeHdc(), &whole, 1, 0);
    }
  } else {
    // Creating the bitmap again at its present size turns the pane black.
    m_picture.Create(cx, cy, 0);
  }
  if (GetWindow()) GetWindow()->update();
  return 1;
}
