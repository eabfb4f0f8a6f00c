// The report browser hosted by the facade: opened modeless before and after Create, closed,
// with the QApplication made on demand when the host has none.
#ifdef ZVREPORT_WITH_UI

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "support/ScopedCwd.h"
#include "support/TempDir.h"
#include "zvreport/ZvReport.h"

namespace {

class Host : public CZvReport {
 public:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }
};

QDialog* BrowserWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

QString Status(QDialog* window) {
  auto* bar = window->findChild<QStatusBar*>();
  return bar ? bar->currentMessage() : QString();
}

}  // namespace

TEST(Hosting, BrowserBeforeAndAfterCreate) {
  zv::test::TempDir dir;
  zv::test::ScopedCwd cwd(dir.Path());
  ASSERT_EQ(nullptr, QCoreApplication::instance());
  Host host;
  host.Dlg_Destroy();  // no window yet: harmless

  // Before Create: an empty tree and "Ready"; the library made the application object.
  ASSERT_EQ(1, host.Dlg_Create(nullptr));
  ASSERT_NE(nullptr, QCoreApplication::instance());
  QDialog* window = BrowserWindow();
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitFor([&] { return Status(window) == "Ready"; }));
  EXPECT_EQ(0, window->findChild<QTreeWidget*>()->topLevelItemCount());
  host.Dlg_Destroy();
  EXPECT_EQ(nullptr, BrowserWindow());

  // After Create: the local site is the tree's first node.
  ASSERT_EQ(1, host.Create((std::filesystem::path(dir.Path()) / "archive").c_str(), 7));
  SYSTEMTIME time{2026, 12, 3, 16, 10, 0, 0, 0};
  ASSERT_EQ(1, host.StoreEvent(&time, 1, 0, 0, 0, 0, 0, nullptr, "event"));
  ASSERT_EQ(1, host.Dlg_Create(nullptr));
  window = BrowserWindow();
  ASSERT_NE(nullptr, window);
  QTreeWidget* tree = window->findChild<QTreeWidget*>();
  ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() > 0 && Status(window) == "Ready"; }));
  EXPECT_EQ("Local", tree->topLevelItem(0)->text(0));
  // Hosted, the window keeps the size it was laid out with: no sizing border.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  host.Dlg_Destroy();

  // A host window given as the owner owns the dialog.
  QWidget owner;
  ASSERT_EQ(1, host.Dlg_Create(&owner));
  window = BrowserWindow();
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(&owner, window->parentWidget());
  host.Dlg_Destroy();
}

#endif
