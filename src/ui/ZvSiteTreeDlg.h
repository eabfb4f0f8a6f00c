// CZvSiteTreeDlg: the site tree pane of the report dialog: sites, their dates and, under each
// date, its sessions. A change of the selected node is forwarded to the owner's
// OnTreeSelChanged with the new node (null when none), behind a re-entry flag. The pane holds
// no browsing state; the owner's tree loader fills it. Owned by value by the report dialog;
// its window sits in placeholder 1008. Window thread only; no lock.
#pragma once

#include <QPointer>
#include <QString>
#include <QTreeWidget>

#include "ui/ReportBrowserTypes.h"
#include "ui/ZvPane.h"

class CZvSiteTreeDlg : public CZvPane {
 public:
  CZvSiteTreeDlg();
  ~CZvSiteTreeDlg() override;

  // The tree control, null while the pane has no window.
  QTreeWidget* GetTree() const { return m_tree; }

  // Appends a node with the text as the last child of parent (null: the root). Null without
  // a control.
  HTREEITEM InsertItem(const QString& text, HTREEITEM parent);
  int DeleteAllItems();

  void OnSize(int type, int cx, int cy) override;

 protected:
  void OnCreateControls(QWidget* window) override;

 private:
  int m_reentry = 0;
  QPointer<QTreeWidget> m_tree;
};
