// CZvEventListDlg: the events pane of the report dialog, a list with one row per listed event
// of the selected session. The rows are those of the pane's event model (records kept in one
// vector, no item per row), shown by a view with uniform row heights. A change of the selected
// row is forwarded to the owner's OnEventChanged with the row's index (-1 when no row is
// selected). Owned by value by the report dialog; its window sits in placeholder 1009. Window
// thread only.
#pragma once

#include "ui/ZvEventListModel.h"
#include "ui/ZvListPane.h"

class CZvEventListDlg : public CZvListPane {
 public:
  CZvEventListDlg();
  ~CZvEventListDlg() override;

  // The rows, kept while the pane has no window too.
  ZvEventListModel& GetModel() { return m_model; }
  const ZvEventListModel& GetModel() const { return m_model; }
  // Selects the row as a click does (none for -1 or no such row); 0 without a window.
  int SelectRow(int row);
  // The selected row, -1 when none is.
  int GetSelectedRow() const;

 protected:
  QTreeView* CreateView(QWidget* window) override;
  void ConnectNotification(QTreeView* view) override;
  void Notify(int row) override;

 private:
  ZvEventListModel m_model;
};
