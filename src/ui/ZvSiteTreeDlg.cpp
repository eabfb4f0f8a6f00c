/*
 * Builds the site tree control and reports changes of its current node to the owner. A node
 * returned by InsertItem serves as the parent for later inserts, and the tree owns the nodes
 * attached to it.
 */
#include "ui/ZvSiteTreeDlg.h"

#include <QHeaderView>

#include "ui/ZvReportDlg.h"

CZvSiteTreeDlg::CZvSiteTreeDlg() = default;
CZvSiteTreeDlg::~CZvSiteTreeDlg() = default;

void CZvSiteTreeDlg::OnCreateControls(QWidget* window) {
  auto* tree = new QTreeWidget(window);
  tree->setObjectName("Tree1");
  tree->setProperty("controlId", 1000);
  tree->setGeometry(7, 7, window->width() - 7, window->height() - 7);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setRootIsDecorated(true);
  // Long names widen the column and bring up a horizontal scroll bar rather than being cut.
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tree = tree;
  QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                   [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                     // Handling a change may itself move the current node. The flag drops such
                     // nested signals, so the owner is not called again from within its own
                     // handler.
                     if (m_reentry) return;
                     m_reentry = 1;
                     if (m_owner) m_owner->OnTreeSelChanged(current);
                     m_reentry = 0;
                   });
}

void CZvSiteTreeDlg::OnSize(int, int cx, int cy) { FitControl(m_tree, cx, cy); }

HTREEITEM CZvSiteTreeDlg::InsertItem(const QString& text, HTREEITEM parent) {
  if (!m_tree) return nullptr;
  auto* item = new QTreeWidgetItem(QStringList{text});
  if (parent != nullptr)
    parent->addChild(item);
  else
    m_tree->addTopLevelItem(item);
  return item;
}

int CZvSiteTreeDlg::DeleteAllItems() {
  if (!m_tree) return 0;
  // Deletes the nodes themselves, so pointers obtained earlier from InsertItem must not be used
  // afterwards.
  m_tree->clear();
  return 1;
}
