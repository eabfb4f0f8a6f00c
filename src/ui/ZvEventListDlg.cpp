#include "ui/ZvEventListDlg.h"

#include "ui/ZvReportDlg.h"

CZvEventListDlg::CZvEventListDlg() : CZvListPane("List1", 1001) {}
CZvEventListDlg::~CZvEventListDlg() = default;

void CZvEventListDlg::ConnectNotification(QTreeWidget* list) {
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, list, [this, list] {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    Forward(selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first()));
  });
}

void CZvEventListDlg::Notify(int row) {
  if (m_owner) m_owner->OnEventChanged(row);
}
