/*
 * Answers the tool-tip requests of a list's viewport before the view sees them: the event filter
 * asks TipAt about the cell under the pointer, then shows or hides the tip itself.
 */
#include "ui/ZvCellToolTip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

ZvCellToolTip::ZvCellToolTip(QTreeView* list) : QObject(list->viewport()), m_list(list) {
  list->viewport()->installEventFilter(this);
}

QString ZvCellToolTip::TipAt(const QPoint& position) const {
  const QModelIndex index = m_list->indexAt(position);
  if (!index.isValid()) return QString();
  const QString own = index.data(Qt::ToolTipRole).toString();
  if (!own.isEmpty()) return own;
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return QString();
  const QRect cell = m_list->visualRect(index);
  // The text has the cell less the view's margins on both sides (and the check box, if any).
  int room = cell.width() - 2 * m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) - 4;
  if (index.data(Qt::CheckStateRole).isValid())
    room -= m_list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
  // For example, a 100-pixel cell with a margin of 2 leaves 100 - 4 - 4 = 92 pixels, so a 93-pixel
  // text gets a tip and a 92-pixel one does not.
  const int needed = QFontMetrics(m_list->font()).horizontalAdvance(text);
  return needed > room ? text : QString();
}

bool ZvCellToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || watched != m_list->viewport())
    return QObject::eventFilter(watched, event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QString tip = TipAt(help->pos());
  if (tip.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), tip, m_list->viewport());
  // The event ends here even without a tip, so the view's own handling does not run.
  return true;
}
