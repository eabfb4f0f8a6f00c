/*
 * Forwards Qt paint and resize events to the attached pane as OnPaint and OnSize, with the area to
 * repaint or the new size; after Detach neither event reaches a pane.
 */
#include "ui/ZvPaneWidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "ui/ZvPane.h"

CZvPaneWidget::CZvPaneWidget(CZvPane* pane, QWidget* parent) : QWidget(parent), m_pane(pane) {}

CZvPaneWidget::~CZvPaneWidget() = default;

void CZvPaneWidget::paintEvent(QPaintEvent* event) {
  if (m_pane == nullptr) return;
  QPainter painter(this);
  m_pane->OnPaint(painter, event->rect());
}

void CZvPaneWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_pane != nullptr) m_pane->OnSize(0, event->size().width(), event->size().height());
}
