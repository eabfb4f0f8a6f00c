/*
 * Builds the pane's list control and carries out the owner's column, row and check operations on
 * it. OnCreateControls gets the control from CreateView, sets it up, stores it in m_view and lets
 * the derived pane connect its signal; later signals run through Forward to Notify. GetList is
 * null when the view is not a tree widget, so the item operations then report failure, while
 * InsertColumn and GetItemCount work on the view's model.
 */
#include "ui/ZvListPane.h"

#include <QHeaderView>

#include "ui/ZvCellToolTip.h"

CZvListPane::CZvListPane(const char* controlName, int controlId)
    : m_controlName(controlName), m_controlId(controlId) {}

CZvListPane::~CZvListPane() = default;

QTreeView* CZvListPane::CreateView(QWidget* window) {
  auto* list = new QTreeWidget(window);
  // A new tree widget has one column; starting from none makes the first InsertColumn column 0.
  list->setColumnCount(0);
  return list;
}

void CZvListPane::OnCreateControls(QWidget* window) {
  QTreeView* list = CreateView(window);
  list->setObjectName(m_controlName);
  list->setProperty("controlId", m_controlId);
  list->setGeometry(7, 7, window->width() - 7, window->height() - 7);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  // Lets the view take one row's height for all, which spares measuring each row of a long list.
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
  new ZvCellToolTip(list);
  // Set before connecting, so a handler reached by a notification already finds the control.
  m_view = list;
  ConnectNotification(list);
}

void CZvListPane::OnSize(int, int cx, int cy) { FitControl(m_view, cx, cy); }

void CZvListPane::Forward(int row) {
  // A handler that calls SetCheck on this list raises the signal again before it returns; that
  // inner call ends here and is not made up for later.
  if (m_reentry) return;
  m_reentry = 1;
  Notify(row);
  m_reentry = 0;
}

int CZvListPane::InsertColumn(int column, const QString& title, int width) {
  if (!m_view || m_view->model() == nullptr) return -1;
  QTreeWidget* list = GetList();
  if (list == nullptr) {
    // A model of the pane's own names its columns.
    QAbstractItemModel* model = m_view->model();
    const int count = model->columnCount();
    // A column out of range is appended: with 3 columns, both -1 and 7 become 3.
    if (column < 0 || column > count) column = count;
    if (!model->insertColumn(column)) return -1;
    model->setHeaderData(column, Qt::Horizontal, title);
    m_view->setColumnWidth(column, width < 0 ? 0 : width);
    return column;
  }
  const int count = list->columnCount();
  if (column < 0 || column > count) column = count;
  QTreeWidgetItem* header = list->headerItem();
  QStringList titles;
  // setHeaderLabels writes the titles from column 0 on, so the present ones are collected first.
  // Only titles move: texts in existing rows keep their column number, so a middle column belongs
  // in before the rows.
  for (int i = 0; i < count; ++i) titles << header->text(i);
  titles.insert(column, title);
  list->setColumnCount(count + 1);
  list->setHeaderLabels(titles);
  for (int i = 0; i <= count; ++i) header->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
  list->setColumnWidth(column, width < 0 ? 0 : width);
  return column;
}

void CZvListPane::SetExtendedStyle(bool checkBoxes, bool fullRowSelect) {
  // Read by InsertItem only, so rows already in the list keep their flags.
  m_checkBoxes = checkBoxes;
  if (m_view) m_view->setAllColumnsShowFocus(fullRowSelect);
}

int CZvListPane::InsertItem(int row, const QString& text) {
  QTreeWidget* list = GetList();
  if (!list) return -1;
  auto* item = new QTreeWidgetItem();
  // The item is not in the list yet, so setting its text and flags raises no itemChanged.
  item->setText(0, text);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The flag only permits checking; the box appears once SetCheck has given the row a state.
  if (m_checkBoxes) flags |= Qt::ItemIsUserCheckable;
  item->setFlags(flags);
  const int count = list->topLevelItemCount();
  if (row < 0 || row > count) row = count;
  list->insertTopLevelItem(row, item);
  return list->indexOfTopLevelItem(item);
}

int CZvListPane::SetItemText(int row, int column, const QString& text) {
  QTreeWidget* list = GetList();
  QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
  if (item == nullptr) return 0;
  item->setText(column, text);
  return 1;
}

int CZvListPane::GetItemCount() const {
  return m_view && m_view->model() ? m_view->model()->rowCount() : 0;
}

int CZvListPane::GetCheck(int row) const {
  QTreeWidget* list = GetList();
  QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
  return item != nullptr && item->checkState(0) == Qt::Checked ? 1 : 0;
}

int CZvListPane::SetCheck(int row, int check) {
  QTreeWidget* list = GetList();
  QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
  if (item == nullptr) return 0;
  // A changed state raises itemChanged at once, so with that signal connected the owner is
  // notified of changes made by code too.
  item->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
  return 1;
}

int CZvListPane::DeleteAllItems() {
  QTreeWidget* list = GetList();
  if (!list) return 0;
  list->clear();
  return 1;
}

int CZvListPane::ClientWidth() const {
  if (!m_view) return 0;
  // Takes off the frame on both sides: a width of 200 with a frame of 1 leaves 198.
  return m_view->width() - 2 * m_view->frameWidth();
}
