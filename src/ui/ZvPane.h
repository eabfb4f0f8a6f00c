// CZvPane: what the seven panes of the report dialog share. A pane object lives as long as
// the dialog object (by value); its window exists from CreatePane until the dialog destroys
// the placeholder frame that holds it. The pane builds its controls in the window, keeps them
// as large as the window and forwards their notifications to its owner, the report dialog.
// Window thread only; no lock.
#pragma once

#include <QPointer>

#include "ui/ZvPaneWidget.h"
#include "zvreport/PlatformTypes.h"

class CZvReportDlg;
class QPainter;
class QRect;

class CZvPane {
 public:
  CZvPane() = default;
  virtual ~CZvPane();
  CZvPane(const CZvPane&) = delete;
  CZvPane& operator=(const CZvPane&) = delete;

  // Stores the owner, creates the pane's window with its controls as a child of the
  // placeholder, shows it and moves it to rect, or with none over the placeholder's whole
  // client area; the size handler runs before this returns. 0 when there is no placeholder,
  // else 1.
  int CreatePane(CZvReportDlg* owner, QWidget* placeholder, const RECT* rect);

  // The pane's window, null before CreatePane and after its placeholder is gone.
  QWidget* GetWindow() const { return m_window; }
  CZvReportDlg* GetOwner() const { return m_owner; }

  // Window messages.
  virtual void OnSize(int type, int cx, int cy);
  virtual void OnPaint(QPainter& painter, const QRect& area);

 protected:
  // Builds the controls of the pane's template inside window.
  virtual void OnCreateControls(QWidget* window);
  // Moves a control over the window's whole client area (the size handler of the list, tree
  // and scroll bar panes).
  static void FitControl(QWidget* control, int cx, int cy);

  CZvReportDlg* m_owner = nullptr;

 private:
  QPointer<CZvPaneWidget> m_window;
};
