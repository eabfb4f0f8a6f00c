// CZvSensorListDlg: a check list pane of the report dialog showing the sensors of the selected
// session, one check box per sensor. Every change of a row (its check box among others) is
// forwarded to the owner's OnSensorCheck with the row's index. Owned by value by the report
// dialog; its window sits in placeholder 1011. Window thread only.
#pragma once

#include "ui/ZvListPane.h"

class CZvSensorListDlg : public CZvListPane {
 public:
  CZvSensorListDlg();
  ~CZvSensorListDlg() override;

 protected:
  void ConnectNotification(QTreeView* view) override;
  void Notify(int row) override;
};
