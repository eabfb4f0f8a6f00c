// CZvListPane: what the three list panes of the report dialog share (events, sensors,
// filters): one report-view list control over the whole pane, a small list-control interface
// for the owner (columns, rows, texts, check boxes), and the forwarding of the control's
// item-change notifications to the owner behind a re-entry flag, since the owner's handlers
// change the same list. The control is a tree widget holding its rows as items, unless a pane
// makes a view over a model of its own (the events list); the row interface is then the
// model's. Owned by value by the report dialog. Window thread only; no lock.
#pragma once

#include <QPointer>
#include <QString>
#include <QTreeView>
#include <QTreeWidget>

#include "ui/ZvPane.h"

class CZvListPane : public CZvPane {
 public:
  ~CZvListPane() override;

  // The list control, null while the pane has no window.
  QTreeView* GetView() const { return m_view; }
  // The control as a tree widget holding its rows, null without one.
  QTreeWidget* GetList() const { return qobject_cast<QTreeWidget*>(m_view.data()); }

  // The control's interface, in the list view's terms. Rows are top-level items; over a model
  // of the pane's own, the column and the row count are the model's and the item operations
  // do nothing.
  int InsertColumn(int column, const QString& title, int width);
  // Check boxes on every row, full-row selection.
  void SetExtendedStyle(bool checkBoxes, bool fullRowSelect);
  // Inserts a row with the text of column 0 at row (clamped to the count); returns the index
  // it got, -1 without a control.
  int InsertItem(int row, const QString& text);
  int SetItemText(int row, int column, const QString& text);
  int GetItemCount() const;
  // 1 checked, 0 unchecked or no such row.
  int GetCheck(int row) const;
  int SetCheck(int row, int check);
  int DeleteAllItems();
  int ClientWidth() const;

  void OnSize(int type, int cx, int cy) override;

 protected:
  CZvListPane(const char* controlName, int controlId);
  void OnCreateControls(QWidget* window) override;
  // Makes the control in window: a tree widget unless the pane shows a model of its own.
  virtual QTreeView* CreateView(QWidget* window);
  // Connects the control's notification to Forward.
  virtual void ConnectNotification(QTreeView* view) = 0;
  // Calls the owner's handler for the row.
  virtual void Notify(int row) = 0;
  // The forwarding with the re-entry flag: a notification raised while the owner handles one
  // of the same control is dropped.
  void Forward(int row);

 private:
  const char* m_controlName;
  int m_controlId;
  bool m_checkBoxes = false;
  int m_reentry = 0;
  QPointer<QTreeView> m_view;
};
