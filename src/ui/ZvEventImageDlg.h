// CZvEventImageDlg: the picture view of the report dialog, one picture of the selected event
// stretched over the whole pane (proportions not kept), black when there is none. It keeps a
// ready picture of the pane's size and paints it by one block copy. Owned by value by the
// report dialog; its window sits in the dialog's placeholder 1002. Window thread only.
#pragma once

#include "ui/ZvMemoryDC.h"
#include "ui/ZvPane.h"

class CZvImageJPEG;

class CZvEventImageDlg : public CZvPane {
 public:
  CZvEventImageDlg();
  ~CZvEventImageDlg() override;

  // Shows the picture stretched over the pane, or black with none. A picture that cannot be
  // decoded leaves the previous one.
  int SetPicture(const CZvImageJPEG* picture);

  void OnSize(int type, int cx, int cy) override;
  void OnPaint(QPainter& painter, const QRect& area) override;

  const QImage& GetPicture() const { return m_picture.GetBitmap(); }

 private:
  CZvMemoryDC m_picture;  // what the window shows, the pane's size
};
