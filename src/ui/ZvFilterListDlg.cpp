/*
 * Turns the tree widget's itemChanged signal into a top-level row index and sends it through
 * Forward to Notify, so list changes made inside OnFilterCheck cause no nested call.
 */
#include "ui/ZvFilterListDlg.h"

#include "ui/ZvReportDlg.h"

CZvFilterListDlg::CZvFilterListDlg() : CZvListPane("List3", 1006) {}
CZvFilterListDlg::~CZvFilterListDlg() = default;

void CZvFilterListDlg::ConnectNotification(QTreeView* view) {
  auto* list = static_cast<QTreeWidget*>(view);  // the default control: rows as items
  QObject::connect(list, &QTreeWidget::itemChanged, list,
                   [this, list](QTreeWidgetItem* item, int) {
                     Forward(list->indexOfTopLevelItem(item));
                   });
}

void CZvFilterListDlg::Notify(int row) {
  if (m_owner) m_owner->OnFilterCheck(row);
}
