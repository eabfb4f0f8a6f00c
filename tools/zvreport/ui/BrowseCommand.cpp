/*
 * Runs the report browser and the setup dialog, and can also drive the browser unattended to write
 * one picture. That path creates the window, pumps events until the reads settle, then selects a
 * session and an event if asked, waiting again after each step, and saves a PNG. Each wait gets
 * the full timeout afresh, so a run can last several times that long. Errors go to stderr through
 * Fail, whose 1 becomes the exit code.
 */
#include "ui/BrowseCommand.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "OpenStation.h"
#include "SiteArgs.h"
#include "remote/ZvReportSiteList.h"
#include "ui/ZvReportDlg.h"
#include "ui/ZvReportSetupDlg.h"

namespace zv::tool {
namespace {

// Processes events until done() holds; false when the deadline passed first.
bool WaitUntil(const std::function<bool()>& done, double seconds) {
  QElapsedTimer clock;
  clock.start();
  // WaitForMoreEvents blocks until something arrives. The 10 ms tick guarantees an event, so
  // done() and the deadline are looked at again even when the window is idle.
  QTimer wake;
  wake.start(10);
  // done() is asked before the clock, so a condition that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    if (clock.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Idle means no stream has a request pending, the tree has no task left and the status bar reads
// "Ready". That text is compared literally: if the dialog's wording changes, the waits here run
// out.
bool Settled(CZvReportDlg& dlg) {
  for (int stream = 0; stream < 5; ++stream)
    if (dlg.GetPending(stream)) return false;
  return dlg.GetTreeTaskCount() == 0 && dlg.GetStatusBar() &&
         dlg.GetStatusBar()->currentMessage() == "Ready";
}

// The tree node for SITE/DATE/TIME (site names, "YYYY/MM/DD", "HH:MM:SS"), or null.
QTreeWidgetItem* FindNode(QTreeWidget* tree, const std::string& select, std::string* error) {
  std::vector<std::string> parts;
  size_t start = 0;
  // i runs up to size() itself so that the end of the text closes the last name.
  // "North/Gate/2024-05-01/12:30:00" gives four parts. As '/' separates, the date has to be typed
  // with dashes.
  for (size_t i = 0; i <= select.size(); ++i) {
    if (i == select.size() || select[i] == '/' || select[i] == '\\') {
      parts.push_back(select.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() < 3) return *error = "--select must be SITE/DATE/TIME", nullptr;
  auto date = ParseDate(parts[parts.size() - 2]);
  ReportStamp stamp{};
  if (!date || !ParseTime(parts.back(), &stamp))
    return *error = "--select must be SITE/DATE/TIME with DATE YYYY-MM-DD and TIME HH:MM:SS", nullptr;
  char dateText[16];
  // The tree labels dates with slashes and the parsed year counts from 2000: 2024-05-01 has year
  // 24 and becomes "2024/05/01".
  snprintf(dateText, sizeof dateText, "%04d/%02d/%02d", 2000 + date->year, date->month, date->day);
  parts[parts.size() - 2] = dateText;
  QTreeWidgetItem* node = nullptr;
  // Goes down one level per part, starting at the top-level items. Labels must match exactly, and
  // the first match wins.
  for (const std::string& part : parts) {
    QTreeWidgetItem* found = nullptr;
    const int n = node ? node->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n && !found; ++i) {
      QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
      if (child->text(0) == QString::fromStdString(part)) found = child;
    }
    if (!found) return *error = "nothing named '" + part + "' in the browser's tree", nullptr;
    node = found;
  }
  return node;
}

QApplication& Application() {
  // An application that already exists is reused, since Qt allows only one per process.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "zvreport";
  static char* argv[] = {name, nullptr};
  // QApplication keeps references to argc and argv, so they are static like the pointer to it; the
  // object is never deleted.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The window as the screen shows it when it is on one (a real window system), else as it
// renders itself; *how says which.
QImage Picture(QWidget& window, double seconds, const char** how) {
  QWindow* handle = window.windowHandle();
  if (QGuiApplication::platformName() != "offscreen" && handle != nullptr &&
      WaitUntil([&] { return handle->isExposed(); }, seconds)) {
    QCoreApplication::processEvents();
    if (QScreen* screen = handle->screen()) {
      // A null grab is no error: control falls through to the window's own rendering below.
      const QImage shown = screen->grabWindow(window.winId()).toImage();
      *how = "as the screen shows it";
      if (!shown.isNull()) return shown;
    }
  }
  *how = "rendered off screen";
  return window.grab().toImage();
}

int Fail(const std::string& message) {
  fprintf(stderr, "zvreport: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunBrowse(const BrowseOptions& options) {
  const bool shot = !options.screenshot.empty();
  const bool display = HasDisplay();
  if (!shot && !display)
    return Fail("no display for the browser (use --screenshot FILE to render off screen)");
  // A picture is taken of the real window when there is a display, else rendered off screen.
  if (shot && !display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Has to come after the setenv above, because Qt chooses its platform when the application
  // object is made.
  QApplication& app = Application();
  (void)app;

  // Fractions of a second survive as milliseconds: 2.5 becomes 2500. Declared before the dialog,
  // the station is destroyed after it.
  ReadStation station(std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000)));
  if (!OpenStation(station, options.archive)) return 1;
  CZvReportDlg dlg;
  // The standalone viewer's window can be sized; the panes follow it.
  dlg.SetResizable(true);
  if (!station.LinkReader(&dlg)) return Fail("the browser cannot be linked to the archive");
  // With no picture asked for, the dialog runs its own modal loop until the user closes it.
  if (!shot) {
    dlg.DoModal(nullptr);
    dlg.Unlink(nullptr);
    return 0;
  }

  int result = 0;
  if (!dlg.Create(nullptr)) return Fail("the browser window cannot be created");
  if (!WaitUntil([&] { return Settled(dlg); }, options.timeoutSeconds)) {
    result = Fail("the browser did not read \"Ready\" in time");
  } else if (!options.select.empty()) {
    std::string error;
    QTreeWidget* tree = dlg.GetSiteTree().GetTree();
    QTreeWidgetItem* node = FindNode(tree, options.select, &error);
    if (!node) {
      result = Fail(error);
    } else {
      // FindNode accepts no fewer than three parts, so the node it returns has a parent.
      tree->expandItem(node->parent());
      tree->setCurrentItem(node);
      if (!WaitUntil([&] { return Settled(dlg); }, options.timeoutSeconds)) {
        result = Fail("the session did not load in time");
      } else if (options.event >= 0) {
        CZvEventListDlg& events = dlg.GetEventList();
        // Rows count from 0, so with 5 events 4 is the last one accepted. A negative number means
        // that no event was asked for.
        if (options.event >= events.GetItemCount()) {
          result = Fail("the session has no event " + std::to_string(options.event));
        } else {
          events.SelectRow(options.event);
          if (!WaitUntil([&] { return Settled(dlg); }, options.timeoutSeconds))
            result = Fail("the event's picture did not load in time");
        }
      }
    }
  }
  if (result == 0) {
    // Handles events still queued, such as repaints, so that the picture shows the final
    // selection.
    QCoreApplication::processEvents();
    const char* how = "";
    const QImage image = Picture(*dlg.GetWindow(), options.timeoutSeconds, &how);
    if (image.isNull() || !image.save(QString::fromStdString(options.screenshot), "PNG"))
      result = Fail("cannot write '" + options.screenshot + "'");
    else
      fprintf(stderr, "zvreport: wrote %s (%s)\n", options.screenshot.c_str(), how);
  }
  // Reached after a failed wait or selection too, so the window is taken down before the dialog is
  // unlinked.
  dlg.DestroyWindow();
  dlg.Unlink(nullptr);
  return result;
}

int RunSetup() {
  if (!HasDisplay()) return Fail("no display for the setup dialog");
  Application();
  CZvReportSiteList sites;
  sites.Read(zv::remote::kSiteListFile);
  CZvReportSetupDlg dialog;
  // The dialog edits sites in memory; the file is written only when it returns 1.
  if (dialog.DoModal(nullptr, sites) != 1) return 0;  // cancelled: nothing changes
  if (!sites.Write(zv::remote::kSiteListFile)) return Fail("cannot write report.dat in the current directory");
  printf("report.dat saved\n");
  return 0;
}

}  // namespace zv::tool
