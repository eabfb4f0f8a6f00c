#include "ui/ZvListPane.h"

#include <QHeaderView>

#include "ui/ZvCellToolTip.h"

CZvListPane::CZvListPane(const char* controlName, int controlId)
    : m_controlName(controlName), m_controlId(controlId) {}

CZvListPane::~CZvListPane() = default;

void CZvListPane::OnCreateControls(QWidget* window) {
  auto* list = new QTreeWidget(window);
  list->setObjectName(m_controlName);
  list->setProperty("controlId", m_controlId);
  list->setGeometry(7, 7, window->width() - 7, window->height() - 7);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setColumnCount(0);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
  new ZvCellToolTip(list);
  m_list = list;
  ConnectNotification(list);
}

void CZvListPane::OnSize(int, int cx, int cy) { FitControl(m_list, cx, cy); }

void CZvListPane::Forward(int row) {
  if (m_reentry) return;
  m_reentry = 1;
  Notify(row);
  m_reentry = 0;
}

int CZvListPane::InsertColumn(int column, const QString& title, int width) {
  if (!m_list) return -1;
  const int count = m_list->columnCount();
  if (column < 0 || column > count) column = count;
  QTreeWidgetItem* header = m_list->headerItem();
  QStringList titles;
  for (int i = 0; i < count; ++i) titles << header->text(i);
  titles.insert(column, title);
  m_list->setColumnCount(count + 1);
  m_list->setHeaderLabels(titles);
  for (int i = 0; i <= count; ++i) header->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
  m_list->setColumnWidth(column, width < 0 ? 0 : width);
  return column;
}

void CZvListPane::SetExtendedStyle(bool checkBoxes, bool fullRowSelect) {
  m_checkBoxes = checkBoxes;
  if (m_list) m_list->setAllColumnsShowFocus(fullRowSelect);
}

int CZvListPane::InsertItem(int row, const QString& text) {
  if (!m_list) return -1;
  auto* item = new QTreeWidgetItem();
  item->setText(0, text);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (m_checkBoxes) flags |= Qt::ItemIsUserCheckable;
  item->setFlags(flags);
  const int count = m_list->topLevelItemCount();
  if (row < 0 || row > count) row = count;
  m_list->insertTopLevelItem(row, item);
  return m_list->indexOfTopLevelItem(item);
}

int CZvListPane::AppendItems(const QList<QTreeWidgetItem*>& items) {
  if (!m_list) {
    qDeleteAll(items);
    return -1;
  }
  const int first = m_list->topLevelItemCount();
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (m_checkBoxes) flags |= Qt::ItemIsUserCheckable;
  for (QTreeWidgetItem* item : items) item->setFlags(flags);
  m_list->addTopLevelItems(items);
  return first;
}

int CZvListPane::SetItemText(int row, int column, const QString& text) {
  QTreeWidgetItem* item = m_list ? m_list->topLevelItem(row) : nullptr;
  if (item == nullptr) return 0;
  item->setText(column, text);
  return 1;
}

int CZvListPane::GetItemCount() const { return m_list ? m_list->topLevelItemCount() : 0; }

int CZvListPane::GetCheck(int row) const {
  QTreeWidgetItem* item = m_list ? m_list->topLevelItem(row) : nullptr;
  return item != nullptr && item->checkState(0) == Qt::Checked ? 1 : 0;
}

int CZvListPane::SetCheck(int row, int check) {
  QTreeWidgetItem* item = m_list ? m_list->topLevelItem(row) : nullptr;
  if (item == nullptr) return 0;
  item->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
  return 1;
}

int CZvListPane::DeleteAllItems() {
  if (!m_list) return 0;
  m_list->clear();
  return 1;
}

int CZvListPane::ClientWidth() const {
  if (!m_list) return 0;
  return m_list->width() - 2 * m_list->frameWidth();
}
