/*
 * Ties the event model to a tree view: selection changes in the view go through Forward, and
 * Notify hands the row to the report dialog.
 */
#include "ui/ZvEventListDlg.h"

#include <QItemSelectionModel>

#include "ui/ZvReportDlg.h"

CZvEventListDlg::CZvEventListDlg() : CZvListPane("List1", 1001) {}
CZvEventListDlg::~CZvEventListDlg() = default;

QTreeView* CZvEventListDlg::CreateView(QWidget* window) {
  // A new window names its columns afresh.
  m_model.removeColumns(0, m_model.columnCount(), QModelIndex());
  auto* view = new QTreeView(window);
  view->setModel(&m_model);
  return view;
}

void CZvEventListDlg::ConnectNotification(QTreeView* view) {
  // The view is the connection's context object, so the connection ends when the view is
  // destroyed.
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                   [this] { Forward(GetSelectedRow()); });
}

void CZvEventListDlg::Notify(int row) {
  if (m_owner) m_owner->OnEventChanged(row);
}

int CZvEventListDlg::SelectRow(int row) {
  QTreeView* view = GetView();
  if (view == nullptr) return 0;
  const QModelIndex index = m_model.index(row, 0);
  // Clearing drops the current index along with the selection, and a row that was selected is then
  // reported as -1 through the same notification as a click.
  if (index.isValid())
    view->setCurrentIndex(index);
  else
    view->selectionModel()->clear();
  return 1;
}

int CZvEventListDlg::GetSelectedRow() const {
  QTreeView* view = GetView();
  if (view == nullptr || view->selectionModel() == nullptr) return -1;
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}
