// ZvCellToolTip: the tool tips of a list control's cells. A cell with a tool tip of its own
// shows it; any other cell whose text does not fit its column shows its whole text. Installed
// by a list pane on its control's viewport and owned by that viewport (Qt's parent chain).
// Window thread only; no lock.
#pragma once

#include <QObject>

class QTreeView;

class ZvCellToolTip : public QObject {
 public:
  // Watches the tool-tip requests of the list's viewport.
  explicit ZvCellToolTip(QTreeView* list);

  // The tip of the cell at the viewport position: the cell's own tip, else its text when it
  // is cut, else empty.
  QString TipAt(const QPoint& position) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeView* m_list;
};
