#include "ui/ZvPane.h"

#include <QCoreApplication>
#include <QFont>
#include <QResizeEvent>

CZvPane::~CZvPane() {
  if (m_window) {
    m_window->Detach();
    delete m_window.data();
  }
}

int CZvPane::CreatePane(CZvReportDlg* owner, QWidget* placeholder, const RECT* rect) {
  m_owner = owner;
  if (placeholder == nullptr) return 0;
  if (m_window) {
    m_window->Detach();
    delete m_window.data();
  }
  auto* window = new CZvPaneWidget(this, placeholder);
  window->setFont(QFont("Courier", 10));
  m_window = window;
  OnCreateControls(window);
  window->show();
  const QRect area = rect ? QRect(rect->left, rect->top, rect->right - rect->left,
                                  rect->bottom - rect->top)
                          : QRect(QPoint(0, 0), placeholder->size());
  window->setGeometry(area);
  // A window whose dialog is not shown yet would get its size only when shown; the pane
  // needs it now, as the controls and pictures are sized from it.
  if (window->testAttribute(Qt::WA_PendingResizeEvent)) {
    QResizeEvent event(area.size(), QSize());
    QCoreApplication::sendEvent(window, &event);
    window->setAttribute(Qt::WA_PendingResizeEvent, false);
  }
  window->update();
  return 1;
}

void CZvPane::OnSize(int, int, int) {}

void CZvPane::OnPaint(QPainter&, const QRect&) {}

void CZvPane::OnCreateControls(QWidget*) {}

void CZvPane::FitControl(QWidget* control, int cx, int cy) {
  if (control != nullptr) control->setGeometry(0, 0, cx, cy);
}
