// How long the report browser takes to show a day's session of 20,000 events: from selecting
// the session's node in the tree until the status bar reads "Ready" with every event listed,
// driven by the dialog's own timer, for the station's own archive and for a remote station
// over loopback whose session is not cached yet; beside the time the read API alone needs to
// read the same records in a plain loop (pages of 387, the most one remote response carries).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QStatusBar>
#include <QTreeWidget>
#include <QWindow>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/QtTestApp.h"
#include "support/Ratios.h"
#include "support/RemoteStations.h"
#include "support/TempDir.h"
#include "ui/ZvReportDlg.h"

namespace {

using namespace zv::test;

constexpr ReportStamp kStamp{{26, 12, 16}, 10, 0, 0};
constexpr int kEvents = 20000;
constexpr int kPage = 387;

template <class Record>
std::string Encoded(const Record& r, size_t size) {
  std::string bytes(size, '\0');
  r.Encode(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// A day's session of kEvents events from two sensors under three filters, every fourth with
// a picture, all positioned, in a real archive served on loopback.
struct Fixture {
  TempDir dir;
  SourceArchive source{dir / "station"};
  ServingStation serving;
  Fixture() {
    SourceSession& s = source.Add(kStamp, 0, 1);
    s.filters.clear();
    s.sensors.clear();
    const char* filters[] = {"Motion", "Door", "Alarm"};
    for (int i = 0; i < 3; ++i) {
      zv::archive::FilterRecord f;
      f.id = static_cast<uint8_t>(1 + i);
      zv::archive::CutName(filters[i], f.name);
      s.filters += Encoded(f, zv::archive::kFilterRecordSize);
    }
    for (const char* name : {"Camera 1", "Camera 2"}) {
      zv::archive::SensorRecord r;
      zv::archive::CutName(name, r.name);
      s.sensors += Encoded(r, zv::archive::kSensorRecordSize);
    }
    s.events.reserve(static_cast<size_t>(kEvents) * zv::archive::kEventRecordSize);
    for (int i = 0; i < kEvents; ++i) {
      zv::archive::EventRecord r;
      r.flags = 0x03;
      r.x = static_cast<float>(i % 97) / 97.0f;
      r.y = static_cast<float>(i % 89) / 89.0f;
      r.imageCount = i % 4 == 0 ? 1 : 0;
      r.images[0] = i;
      r.filterId = static_cast<uint8_t>(1 + i % 3);
      r.sensorId = static_cast<uint16_t>(i % 2);
      r.time = SYSTEMTIME{2026, 12, 3, 16, static_cast<uint16_t>(10 + i / 3600),
                          static_cast<uint16_t>(i / 60 % 60), static_cast<uint16_t>(i % 60),
                          static_cast<uint16_t>(i % 1000)};
      snprintf(r.text, sizeof r.text, "Event number %d", i);
      s.events += Encoded(r, zv::archive::kEventRecordSize);
    }
    source.Write();
    serving.Serve(&source.provider);
    if (!serving.Listen()) std::abort();
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture;  // kept for the process: the server thread runs on
  return *fixture;
}

// The node of the benchmark's session anywhere below parent (null: the root).
QTreeWidgetItem* SessionNode(CZvReportDlg& dialog, QTreeWidgetItem* parent) {
  QTreeWidget* tree = dialog.GetSiteTree().GetTree();
  const int n = parent ? parent->childCount() : tree->topLevelItemCount();
  for (int i = 0; i < n; ++i) {
    QTreeWidgetItem* child = parent ? parent->child(i) : tree->topLevelItem(i);
    const SessionKey* key = dialog.FindSession(child);
    if (key != nullptr && key->stamp == kStamp) return child;
    if (QTreeWidgetItem* found = SessionNode(dialog, child)) return found;
  }
  return nullptr;
}

// Waits until the dialog's window is on screen and painted: its first paint (the backing store
// made and filled) belongs to opening the window, not to selecting a session.
bool Shown(CZvReportDlg& dialog) {
  return WaitUntil([&] {
    QWidget* window = dialog.GetWindow();
    return window != nullptr && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
  });
}

// Selects the session and waits until the browser reads "Ready" with every event listed; the
// seconds it took, or a negative number when it did not finish.
double SessionToReady(CZvReportDlg& dialog, QTreeWidgetItem* session) {
  QTreeWidget* tree = dialog.GetSiteTree().GetTree();
  const ZvEventListModel& events = dialog.GetEventList().GetModel();
  QStatusBar* status = dialog.GetStatusBar();
  tree->setCurrentItem(session->parent());  // no session: lists emptied
  QElapsedTimer clock;
  clock.start();
  tree->setCurrentItem(session);
  const bool done = WaitUntil(
      [&] {
        return status->currentMessage() == "Ready" && events.rowCount() == kEvents &&
               events.CellText(kEvents - 1, ZvEventListModel::kText) == "Event number 19999";
      },
      120000);
  return done ? static_cast<double>(clock.nsecsElapsed()) / 1e9 : -1;
}

void BM_BrowserLocalSessionToReady(benchmark::State& state) {
  TestApp();
  Fixture& f = Shared();
  CZvReportDlg dialog;
  dialog.Link(&f.source.provider);
  dialog.Create(nullptr);
  if (!Shown(dialog) ||
      !WaitUntil([&] { return dialog.GetTreeTaskCount() == 0 && SessionNode(dialog, nullptr); })) {
    state.SkipWithError("the tree did not load");
    return;
  }
  QTreeWidgetItem* session = SessionNode(dialog, nullptr);
  for (auto _ : state) {
    const double seconds = SessionToReady(dialog, session);
    if (seconds < 0) {
      state.SkipWithError("the session did not finish loading");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  dialog.DestroyWindow();
  dialog.Unlink(nullptr);
}
BENCHMARK(BM_BrowserLocalSessionToReady)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The remote station, with a fresh cache for every pass: the browser's window is made once the
// site is connected, its tree read, then the session selected.
void BM_BrowserRemoteSessionToReady(benchmark::State& state) {
  TestApp();
  Fixture& f = Shared();
  int run = 0;
  for (auto _ : state) {
    const std::string cache = f.dir / ("cache" + std::to_string(run++));
    CZvReportRemoteProviderEx site;
    site.Create("North", cache.c_str());
    site.SetRetryDelaysForTest(10, 40);
    CZvReportDlg dialog;
    dialog.Link(&site);
    site.CZvReportSocketClient::Create(0, "127.0.0.1", f.serving.Port());
    QTreeWidgetItem* session = nullptr;
    if (!WaitFor([&] { return site.IsConnected() == 1; }) || !dialog.Create(nullptr) ||
        !Shown(dialog) || !WaitUntil([&] {
          return dialog.GetTreeTaskCount() == 0 && (session = SessionNode(dialog, nullptr));
        })) {
      state.SkipWithError("the remote tree did not load");
      break;
    }
    const double seconds = SessionToReady(dialog, session);
    dialog.DestroyWindow();
    dialog.Unlink(nullptr);
    site.Destroy();
    std::filesystem::remove_all(cache);
    if (seconds < 0) {
      state.SkipWithError("the session did not finish loading");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BrowserRemoteSessionToReady)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The same records through the read API of the station's archive, in a plain loop.
void BM_ReadApiOnly(benchmark::State& state) {
  Fixture& f = Shared();
  Reader reader;
  reader.Link(&f.source.provider);
  std::vector<uint8_t> records(static_cast<size_t>(kPage) * zv::archive::kEventRecordSize);
  for (auto _ : state) {
    int handle = -1;
    reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &handle, -1);
    int64_t position = 0;
    int total = 0;
    int result;
    do {
      int count = 0;
      result = reader.ReadSiteDateTimeEvent(handle, &position, records.data(), kPage, &count);
      total += count;
      benchmark::DoNotOptimize(records[0]);
    } while (result == RESULT_MORE);
    reader.ReadClose(handle);
    if (total != kEvents) {
      state.SkipWithError("wrong number of records");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  reader.Unlink(nullptr);
}
BENCHMARK(BM_ReadApiOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

const int registered = [] {
  zv::bench::AddRatio("BM_BrowserLocalSessionToReady/iterations:3/manual_time", "BM_ReadApiOnly/real_time");
  zv::bench::AddRatio("BM_BrowserRemoteSessionToReady/iterations:2/manual_time", "BM_ReadApiOnly/real_time");
  return 0;
}();

}  // namespace
