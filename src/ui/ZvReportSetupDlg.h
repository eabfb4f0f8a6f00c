// CZvReportSetupDlg: the setup dialog that edits a site configuration: the remote sites this
// station reads (a list with name, address and port edits, "Add" and "Delete"), the
// "External access" switch with its port, and the local name. It works on a copy of the
// configuration and writes it back only when the user confirms with OK. Texts show as UTF-8,
// or as Windows-1252 when their bytes are not UTF-8; a field the user did not change is written
// back with the bytes it was read with, an edited one as typed (UTF-8).
// Owned by value by the storage root for its whole life; its window (a QDialog) exists only
// between Open and Close, that is while DoModal runs. Takes no lock: everything runs on the
// host's UI thread, which must have a QApplication.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>

#include "remote/ZvReportSiteList.h"
#include "zvreport/PlatformTypes.h"

class QCheckBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class CZvReportSetupDlg {
 public:
  // Control ids of the dialog (the spins share their buddy edit's widget).
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdLocalName = 1000;
  static constexpr int kIdAccessPort = 1013;
  static constexpr int kIdAccessPortSpin = 1014;
  static constexpr int kIdAccessEnabled = 1015;
  static constexpr int kIdSiteList = 1016;
  static constexpr int kIdAdd = 1017;
  static constexpr int kIdDelete = 1018;
  static constexpr int kIdSiteAddress = 1019;
  static constexpr int kIdSitePort = 1020;
  static constexpr int kIdSitePortSpin = 1021;
  static constexpr int kIdSiteName = 1022;

  CZvReportSetupDlg();
  ~CZvReportSetupDlg();
  CZvReportSetupDlg(const CZvReportSetupDlg&) = delete;
  CZvReportSetupDlg& operator=(const CZvReportSetupDlg&) = delete;

  // Runs the dialog modally over `parent` (may be null) on `configuration`. 1 when the user
  // closed it with OK and the configuration was replaced by the edited copy; 0 otherwise, the
  // configuration then being unchanged. An exception while it runs is logged and gives 0.
  int DoModal(HWND parent, CZvReportSiteList& configuration);

  // The two halves of DoModal, for driving the window without a modal loop. Open copies the
  // configuration into the working copy and builds the window (not shown); 0 when a window
  // is already open or there is no QApplication. Close ends the window: when it was closed
  // through the OK handler, the configuration is replaced by the working copy and 1 is
  // returned, else 0.
  int Open(HWND parent, const CZvReportSiteList& configuration);
  int Close(CZvReportSiteList& configuration);

  // The window while open, else null; the control with the given id, else null.
  QDialog* GetWindow() const;
  QWidget* GetControl(int id) const;
  // The working copy (the configuration as OK last stored it).
  const CZvReportSiteList& GetWorkingCopy() const { return m_working; }

 private:
  void BuildWindow(HWND parent);
  void DestroyWindow();
  void OnInitDialog();
  void OnAdd();
  void OnDelete();
  void OnListItemChanged(int row);
  void OnEditChanged();
  void OnAccessClicked();
  void OnOK();
  int FirstSelectedRow() const;
  // Runs a handler; an exception is logged and ends the window as not OK.
  template <class F>
  void Guarded(F handler);
  void LogException(unsigned code);

  CZvReportSiteList m_working;
  QPointer<QDialog> m_window;
  std::unique_ptr<QObject> m_context;  // receiver of the window's connections
  QTreeWidget* m_list = nullptr;
  QLineEdit* m_siteName = nullptr;
  QLineEdit* m_siteAddress = nullptr;
  QSpinBox* m_sitePort = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_delete = nullptr;
  QCheckBox* m_accessEnabled = nullptr;
  QSpinBox* m_accessPort = nullptr;
  QLineEdit* m_localName = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  QByteArray m_localNameBytes;  // the local name as the configuration held it
  bool m_fillingEdits = false;  // the edits are being filled from the list
  bool m_fillingList = false;   // the list is being filled from the edits
  bool m_endedWithOk = false;   // the OK handler stored the working copy and closed
  bool m_failed = false;        // a handler raised an exception
};
