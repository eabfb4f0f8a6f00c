// CZvFilterListDlg: a check list pane of the report dialog showing the filters of the selected
// session, headed by "Only with video", one check box each. Every change of a row (its check
// box among others) is forwarded to the owner's OnFilterCheck with the row's index. Owned by
// value by the report dialog; its window sits in placeholder 1012. Window thread only.
#pragma once

#include "ui/ZvListPane.h"

class CZvFilterListDlg : public CZvListPane {
 public:
  CZvFilterListDlg();
  ~CZvFilterListDlg() override;

 protected:
  void ConnectNotification(QTreeView* view) override;
  void Notify(int row) override;
};
