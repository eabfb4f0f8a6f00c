// The Qt dialogs behind the storage root: the report browser and the setup dialog. Makes the
// QApplication on demand when the host has none, on the thread that first opens a dialog.
// Linked into the programs that carry the UI objects (the tests, the browser) and into the
// dialog plugin that libzvreport.so loads.
#include <QApplication>

#include "foundation/ZvLogger.h"
#include "library/ZvReportDialogs.h"
#include "platform/Process.h"
#include "ui/ZvReportDlg.h"
#include "ui/ZvReportSetupDlg.h"

namespace {

// A host without a QApplication gets one for the life of the process (Qt objects must not be
// destroyed after main returns, so it is never deleted).
void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  static char name[260] = "zvreport";
  zv::platform::ExecutablePath(name, sizeof name);
  static char* argv[] = {name, nullptr};
  static int argc = 1;
  new QApplication(argc, argv);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, nullptr, "CreateReportDialogs", "QApplication created");
}

class CZvReportDialogsQt : public CZvReportDialogs {
 public:
  CZvReportLoaderClient* ReportReader() override { return &m_report; }
  int ReportCreate(HWND parent) override {
    EnsureApplication();
    return m_report.Create(parent);
  }
  int ReportDoModal(HWND parent) override {
    EnsureApplication();
    return m_report.DoModal(parent);
  }
  void ReportDestroy() override { m_report.DestroyWindow(); }
  int SetupDoModal(HWND parent, CZvReportSiteList& siteList) override {
    EnsureApplication();
    return m_setup.DoModal(parent, siteList);
  }

 private:
  CZvReportDlg m_report;
  CZvReportSetupDlg m_setup;
};

}  // namespace

std::unique_ptr<CZvReportDialogs> CreateReportDialogs(std::string*) {
  return std::make_unique<CZvReportDialogsQt>();
}
