// CZvEventListDlg: the events pane of the report dialog, a list with one row per listed event
// of the selected session. A change of the selected row is forwarded to the owner's
// OnEventChanged with the row's index (-1 when no row is selected). Owned by value by the
// report dialog; its window sits in placeholder 1009. Window thread only.
#pragma once

#include "ui/ZvListPane.h"

class CZvEventListDlg : public CZvListPane {
 public:
  CZvEventListDlg();
  ~CZvEventListDlg() override;

 protected:
  void ConnectNotification(QTreeWidget* list) override;
  void Notify(int row) override;
};
