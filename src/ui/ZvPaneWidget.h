// CZvPaneWidget: the window of a report browser pane, a plain child widget that hands its
// paint and size events to the pane object that created it. Owned by Qt's parent chain (the
// placeholder frame it sits in); the pane holds a guarded pointer to it and detaches itself
// before it goes away. Window thread only.
#pragma once

#include <QWidget>

class CZvPane;

class CZvPaneWidget : public QWidget {
 public:
  CZvPaneWidget(CZvPane* pane, QWidget* parent);
  ~CZvPaneWidget() override;

  // The pane stops receiving events (it is being destroyed).
  void Detach() { m_pane = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CZvPane* m_pane;
};
