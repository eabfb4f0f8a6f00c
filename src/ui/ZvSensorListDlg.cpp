/*
 * Ties changes of the sensor list's items to Forward, giving the row index, and hands each
 * notified row to the owner, provided there is one.
 */
#include "ui/ZvSensorListDlg.h"

#include "ui/ZvReportDlg.h"

CZvSensorListDlg::CZvSensorListDlg() : CZvListPane("List2", 1005) {}
CZvSensorListDlg::~CZvSensorListDlg() = default;

void CZvSensorListDlg::ConnectNotification(QTreeView* view) {
  auto* list = static_cast<QTreeWidget*>(view);  // the default control: rows as items
  QObject::connect(list, &QTreeWidget::itemChanged, list,
                   [this, list](QTreeWidgetItem* item, int) {
                     Forward(list->indexOfTopLevelItem(item));
                   });
}

void CZvSensorListDlg::Notify(int row) {
  if (m_owner) m_owner->OnSensorCheck(row);
}
