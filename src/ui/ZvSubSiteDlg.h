// CZvSubSiteDlg: the site view of the report dialog. It shows the selected session's
// background fitted into the pane with its proportions kept, a red dot for every listed event
// that carries a position, and a white cross at the selected event. It keeps two pictures of
// the pane's size: the clean one (the fitted background alone) and the work one (background
// plus dots) that the window shows; the cross is never drawn into either, only onto the
// window. Owned by value by the report dialog; its window sits in the dialog's placeholder
// 1003. Window thread only; no lock.
#pragma once

#include <QRect>
#include <vector>

#include "ui/ReportBrowserTypes.h"
#include "ui/ZvMemoryDC.h"
#include "ui/ZvPane.h"

class CZvImageJPEG;

class CZvSubSiteDlg : public CZvPane {
 public:
  CZvSubSiteDlg();
  ~CZvSubSiteDlg() override;

  // Shows a new picture fitted into the pane, or black with none; forgets dots and cross.
  int Draw(const CZvImageJPEG* picture);
  // Adds the dot of an event that carries a position.
  int DrawTarget(const EventHead* event);
  // Adds the dots of count events at once, showing them by one window update. A dot on a
  // pixel that already has one costs only the lookup.
  int DrawTargets(const EventHead* events, int count);
  // Removes every dot and the cross.
  int ClearTarget();
  // Moves the cross to the event, or removes it (none, or an event without position).
  int DrawPosition(const EventHead* head);
  // Shows the cross at the stored position when it is on; 0 when it is not, else 1.
  int DrawCross();

  void OnSize(int type, int cx, int cy) override;
  void OnPaint(QPainter& painter, const QRect& area) override;

  // Maps an event position (fractions of the picture) to pane pixels inside the picture
  // rectangle. False for a position that is not a finite number or lies far outside.
  bool MapPosition(float x, float y, int* px, int* py) const;

  // For inspection: where the picture lies, the shown pictures, the cross.
  RECT GetPictureRect() const { return m_rect; }
  const QImage& GetWorkPicture() const { return m_work.GetBitmap(); }
  const QImage& GetCleanPicture() const { return m_clean.GetBitmap(); }
  bool IsPositionShown() const { return m_positionShown != 0; }
  int GetPositionX() const { return m_x; }
  int GetPositionY() const { return m_y; }
  // Dots drawn since the picture was set or cleared, one per distinct pixel.
  int GetDotCount() const { return m_dots; }

 private:
  // The window area a cross at (x, y) covers.
  static QRect CrossArea(int x, int y);
  // Forgets which pixels carry a dot (the work picture has none).
  void ForgetDots();

  std::vector<bool> m_dotted;  // per pane pixel: a dot is centred there (row-major)
  int m_dots = 0;              // pixels set in m_dotted

  int m_positionShown = 0;  // 1 while the cross is on the screen
  CZvMemoryDC m_work;       // fitted picture plus the dots: what the window shows
  CZvMemoryDC m_clean;      // the fitted picture alone
  int m_x = 0;              // centre of the cross, in pane pixels
  int m_y = 0;
  RECT m_rect = {0, 0, 0, 0};  // the picture inside the pane; the whole pane without one
};
