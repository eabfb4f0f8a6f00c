// How long the report browser takes to show a session of 2,000 events: from selecting the
// session's node in the tree until the status bar reads "Ready" and the last event is listed,
// driven by the dialog's own 50 ms timer, beside the time the read API alone needs to read the
// same records (pages of ten, as the dialog reads them). The browser's figure is dominated by
// its pace of ten events per tick, which keeps the window responsive; the ratio shows what
// that pace costs against reading flat out.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QStatusBar>
#include <QTreeWidget>
#include <cstring>

#include "support/FakeLoaderProvider.h"
#include "support/MemorySiteProvider.h"
#include "support/QtTestApp.h"
#include "support/Ratios.h"
#include "ui/ZvReportDlg.h"

namespace {

using zv::test::MemorySession;
using zv::test::MemorySiteProvider;
using zv::test::TestLoaderClient;
using zv::test::TestPicture;

constexpr ReportStamp kStamp{{26, 12, 16}, 10, 0, 0};
constexpr int kEvents = 2000;

// One site with one session of kEvents events from two sensors under three filters, every
// fourth with a picture, all positioned on a background.
void FillSite(MemorySiteProvider& site) {
  MemorySession& s = site.AddSession(kStamp);
  s.AddFilter(1, "Motion");
  s.AddFilter(2, "Door");
  s.AddFilter(3, "Alarm");
  s.AddSensor("Camera 1");
  s.AddSensor("Camera 2");
  s.background = std::make_shared<TestPicture>(640, 480, 0x305030, 0x303060);
  for (int i = 0; i < kEvents; ++i) {
    zv::archive::EventRecord r;
    r.flags = 0x03;
    r.x = static_cast<float>(i % 97) / 97.0f;
    r.y = static_cast<float>(i % 89) / 89.0f;
    r.imageCount = i % 4 == 0 ? 1 : 0;
    r.images[0] = i;
    r.filterId = static_cast<uint8_t>(1 + i % 3);
    r.sensorId = static_cast<uint16_t>(i % 2);
    r.time = SYSTEMTIME{2026, 12, 3, 16, 10, static_cast<uint16_t>(i / 60 % 60),
                        static_cast<uint16_t>(i % 60), 0};
    snprintf(r.text, sizeof r.text, "Event number %d", i);
    s.AddEvent(r);
  }
}

QTreeWidgetItem* SessionNode(QTreeWidget* tree) {
  QTreeWidgetItem* site = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
  QTreeWidgetItem* date = site && site->childCount() > 0 ? site->child(0) : nullptr;
  return date && date->childCount() > 0 ? date->child(0) : nullptr;
}

void BM_BrowserSessionToReady(benchmark::State& state) {
  zv::test::TestApp();
  MemorySiteProvider site("Local");
  FillSite(site);
  CZvReportDlg dialog;
  dialog.Link(&site);
  dialog.Create(nullptr);
  QTreeWidget* tree = dialog.GetSiteTree().GetTree();
  QTreeWidget* events = dialog.GetEventList().GetList();
  QStatusBar* status = dialog.GetStatusBar();
  if (!zv::test::WaitUntil([&] { return SessionNode(tree) != nullptr; })) {
    state.SkipWithError("the tree did not load");
    return;
  }
  QTreeWidgetItem* session = SessionNode(tree);
  int64_t ticks = 0;
  for (auto _ : state) {
    tree->setCurrentItem(session->parent());  // no session: lists emptied
    QElapsedTimer clock;
    clock.start();
    tree->setCurrentItem(session);
    const bool done = zv::test::WaitUntil(
        [&] {
          return status->currentMessage() == "Ready" && events->topLevelItemCount() == kEvents &&
                 events->topLevelItem(kEvents - 1)->text(3) == "Event number 1999";
        },
        120000);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    if (!done) {
      state.SkipWithError("the session did not finish loading");
      break;
    }
    ticks += site.eventReads.load();
    site.eventReads = 0;
  }
  state.counters["event reads per pass"] =
      benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kEvents);
  dialog.DestroyWindow();
  dialog.Unlink(&site);
}
BENCHMARK(BM_BrowserSessionToReady)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The same 2,000 records through the read API alone, ten per call.
void BM_ReadApiOnly(benchmark::State& state) {
  MemorySiteProvider site("Local");
  FillSite(site);
  TestLoaderClient reader;
  reader.Link(&site);
  uint8_t records[10 * zv::archive::kEventRecordSize];
  for (auto _ : state) {
    int handle = -1;
    reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &handle, -1);
    int64_t position = 0;
    int count = 0;
    int total = 0;
    int result;
    do {
      result = reader.ReadSiteDateTimeEvent(handle, &position, records, 10, &count);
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
}
BENCHMARK(BM_ReadApiOnly)->Unit(benchmark::kMillisecond);

const int registered = [] {
  zv::bench::AddRatio("BM_BrowserSessionToReady/iterations:2/manual_time", "BM_ReadApiOnly");
  return 0;
}();

}  // namespace
