// The QApplication of a test binary that drives widgets, made once on first use and kept for
// the life of the process (Qt allows one per process). Tests run with QT_QPA_PLATFORM=offscreen.
// Also the wait used in place of sleeps: process events until a condition holds or a deadline
// passes. Main thread only.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <functional>

namespace zv::test {

inline QApplication* TestApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "zvreport_ui_unit";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Processes events until done() is true; false when the deadline passed first.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  // Sleeps in the event loop between checks; the wake-up timer bounds each sleep.
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace zv::test
