// CZvImageScrollDlg: the thin horizontal scroll bar under the picture view that chooses which
// picture of the selected event is shown. It keeps a copy of the selected event's head; after
// every scroll action it sets the new position and asks the owner to load the picture there
// (LoadImage). Owned by value by the report dialog; its window sits in placeholder 1010.
// Window thread only; no lock.
#pragma once

#include <QPointer>
#include <QScrollBar>

#include "ui/ReportBrowserTypes.h"
#include "ui/ZvPane.h"

class CZvImageScrollDlg : public CZvPane {
 public:
  CZvImageScrollDlg();
  ~CZvImageScrollDlg() override;

  // With a head: range 0 .. pictures - 1 at position 0, enabled; disabled when the event has
  // no picture. With none: the copy is zeroed and the bar disabled, the range kept.
  int SetEventHead(const EventHead* head);
  // The current position, 0 without a control.
  int GetScrollPos() const;
  const EventHead& GetEventHead() const { return m_head; }
  QScrollBar* GetScrollBar() const { return m_bar; }

  // A scroll action of the bar (line, page, thumb, ends): moves, then loads the picture.
  void OnHScroll(int action);

  void OnSize(int type, int cx, int cy) override;

 protected:
  void OnCreateControls(QWidget* window) override;

 private:
  EventHead m_head;
  QPointer<QScrollBar> m_bar;
};
