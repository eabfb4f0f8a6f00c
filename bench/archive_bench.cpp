// The local archive's record path: storing 100,000 events through DoWriteEvent (open, write
// at the offset, close per record) beside (a) one descriptor kept open with one write() per
// record, the physical limit, and (b) SQLite with one autocommit INSERT per event (WAL,
// synchronous=NORMAL); and reading them back in pages of 10 through DoReadSiteDateTimeEvent
// (the handle keeps the file open: a check of its name and a read per page; goal: within 2x)
// beside reading the same pages through one open descriptor and beside one read of the whole
// file. For reference, the plain open-pwrite-close per record
// (by path) against the open descriptor shows what opening and closing cost on the machine.
//
// Retention by space, on an archive of 100 dates x 50 sessions x 20 small pictures made once
// per run: the first measurement of its size beside `du -s` of the same tree (goal: within
// 1.5x), a steady-state run that finds the archive within its cap (goal: well under a
// millisecond), and DoWriteEvent with a cap set beside without one (goal: no difference).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "format/ReportFormat.h"
#include "archive/ZvArchiveSpace.h"
#include "archive/ZvReportProvider.h"
#include "clientprovider/ReadApi.h"
#include "support/Ratios.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define ZV_BENCH_SQLITE 1
#endif

namespace {

using namespace zv::archive;

constexpr int kEvents = 100000;
constexpr int kPage = 10;

// A fresh temporary folder, removed with its content at destruction.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A local archive on a fixed clock, so its session folder is known; with `thread`, its history
// thread runs (and syncs records every syncInterval milliseconds).
struct Archive {
  explicit Archive(const std::string& root, bool thread = false,
                   int syncInterval = CArchiveHistory::kDefaultSyncIntervalMs) {
    provider.SetClockForTest([] { return SYSTEMTIME{2026, 1, 4, 1, 10, 0, 0, 0}; });
    provider.SetHistoryThreadForTest(thread);
    provider.SetSyncInterval(syncInterval);
    if (!provider.Create("Local", root.c_str(), 30)) std::abort();
  }
  CZvReportProvider provider;
  const ReportStamp stamp{{26, 1, 1}, 10, 0, 0};
};

EventRecord SampleEvent(int i) {
  EventRecord e;
  e.flags = kEventFromSensor | kEventHasPosition;
  e.x = 0.5f;
  e.y = 0.25f;
  e.filterId = 3;
  e.sensorId = static_cast<uint16_t>(i % 16);
  e.time = SYSTEMTIME{2026, 1, 4, 1, 10, 0, static_cast<uint16_t>(i % 60), 0};
  snprintf(e.text, sizeof e.text, "Motion in zone %d", i % 8);
  return e;
}

// `events` events stored as a station stores them, timed from the second on. With `thread`,
// the history thread runs and syncs records every `interval` milliseconds (0: each record as
// it is stored; negative: never); `capped` sets a size cap never reached (the store path only
// counts).
void StoreEvents(benchmark::State& state, bool capped, bool thread = false,
                 int interval = CArchiveHistory::kDefaultSyncIntervalMs, int events = kEvents) {
  EventRecord event = SampleEvent(1);
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    auto archive = std::make_unique<Archive>(*scratch / "archive", thread, interval);
    if (capped) archive->provider.SetMaxStoreSize(1LL << 50);
    LARGE_INTEGER first{};
    archive->provider.DoWriteEvent(&event, &first);  // opens the session folder
    state.ResumeTiming();
    for (int i = 1; i < events; ++i) {
      LARGE_INTEGER position;
      if (!archive->provider.DoWriteEvent(&event, &position)) state.SkipWithError("write failed");
    }
    state.PauseTiming();
    archive.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (events - 1));
}

void BM_StoreEvent_DoWriteEvent(benchmark::State& state) { StoreEvents(state, false); }
BENCHMARK(BM_StoreEvent_DoWriteEvent)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreEvent_DoWriteEventWithCap(benchmark::State& state) { StoreEvents(state, true); }
BENCHMARK(BM_StoreEvent_DoWriteEventWithCap)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreEvent_SyncEvery2s(benchmark::State& state) {
  StoreEvents(state, false, true, CArchiveHistory::kDefaultSyncIntervalMs);
}
BENCHMARK(BM_StoreEvent_SyncEvery2s)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreEvent_SyncOff(benchmark::State& state) { StoreEvents(state, false, true, -1); }
BENCHMARK(BM_StoreEvent_SyncOff)->Unit(benchmark::kMillisecond)->Iterations(3);

// For information: every record synced before its store returns (fewer of them: each waits
// for the disk).
void BM_StoreEvent_SyncEachRecord(benchmark::State& state) {
  StoreEvents(state, false, true, 0, 1000);
}
BENCHMARK(BM_StoreEvent_SyncEachRecord)->Unit(benchmark::kMillisecond)->Iterations(1);

// An empty event.dat where the archive would keep the session's events; its path.
std::string NewEventFile(const Scratch& scratch) {
  std::filesystem::create_directories(scratch / "archive/DATE_26_01_01/TIME_10_00_00");
  const std::string path = scratch / "archive/DATE_26_01_01/TIME_10_00_00/event.dat";
  close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  return path;
}

// Baseline (a): the same records through one descriptor kept open, one write() each.
void BM_StoreEvent_OpenDescriptorWrite(benchmark::State& state) {
  uint8_t record[kEventRecordSize];
  SampleEvent(1).Encode(record);
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    int fd = open(NewEventFile(*scratch).c_str(), O_WRONLY | O_CLOEXEC);
    if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record))
      state.SkipWithError("write failed");
    state.ResumeTiming();
    for (int i = 1; i < kEvents; ++i) {
      if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record))
        state.SkipWithError("write failed");
    }
    state.PauseTiming();
    close(fd);
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kEvents - 1));
}
BENCHMARK(BM_StoreEvent_OpenDescriptorWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

// For reference, the plain POSIX sequence the writer stands for: open the file by its path,
// pwrite the record at its offset, close, per record.
void BM_StoreEvent_PlainOpenPwriteClose(benchmark::State& state) {
  uint8_t record[kEventRecordSize];
  SampleEvent(1).Encode(record);
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    const std::string path = NewEventFile(*scratch);
    state.ResumeTiming();
    // Record 0 is the first store, which creates the file; records 1 on are timed, as above.
    for (int i = 1; i < kEvents; ++i) {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (pwrite(fd, record, sizeof record, static_cast<off_t>(i) * kEventRecordSize) !=
          static_cast<ssize_t>(sizeof record))
        state.SkipWithError("write failed");
      close(fd);
    }
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kEvents - 1));
}
BENCHMARK(BM_StoreEvent_PlainOpenPwriteClose)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef ZV_BENCH_SQLITE
// Baseline (b): SQLite, one autocommit INSERT of the record per event.
void BM_StoreEvent_SqliteAutocommit(benchmark::State& state) {
  uint8_t record[kEventRecordSize];
  SampleEvent(1).Encode(record);
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    sqlite3* db = nullptr;
    sqlite3_open((*scratch / "events.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE event(position INTEGER PRIMARY KEY, record BLOB NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO event(position, record) VALUES(?, ?)", -1, &insert,
                       nullptr);
    state.ResumeTiming();
    for (int i = 1; i < kEvents; ++i) {
      sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i) * kEventRecordSize);
      sqlite3_bind_blob(insert, 2, record, sizeof record, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kEvents - 1));
}
BENCHMARK(BM_StoreEvent_SqliteAutocommit)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

// One stored session of kEvents events, shared by the read benchmarks.
struct StoredSession {
  StoredSession() : archive(scratch / "archive") {
    for (int i = 0; i < kEvents; ++i) {
      EventRecord e = SampleEvent(i);
      if (!archive.provider.DoWriteEvent(&e, nullptr)) std::abort();
    }
    eventFile = scratch / "archive/DATE_26_01_01/TIME_10_00_00/event.dat";
  }
  Scratch scratch;
  Archive archive;
  std::string eventFile;
};

StoredSession& Session() {
  static StoredSession session;
  return session;
}

void BM_ReadEvents_DoReadPagesOf10(benchmark::State& state) {
  StoredSession& s = Session();
  CZvReportProvider& provider = s.archive.provider;
  int handle = -1;
  // As a reader's client routes it: an empty rest of the path, a parent handle.
  provider.ReadCreate(READ_SITE_DATE_TIME_EVENT, nullptr, &s.archive.stamp, &handle, 0);
  std::vector<uint8_t> page(kEventRecordSize * kPage);
  for (auto _ : state) {
    int64_t position = 0;
    int result = RESULT_MORE;
    while (result == RESULT_MORE) {
      int count = 0;
      result = provider.DoReadSiteDateTimeEvent(handle, &position, page.data(), kPage, &count);
      benchmark::DoNotOptimize(page.data());
    }
    if (result != RESULT_DONE || position != kEvents) state.SkipWithError("read failed");
  }
  provider.ReadClose(handle);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReadEvents_DoReadPagesOf10)->Unit(benchmark::kMillisecond);

// Baseline: the same pages of 10 records through one open descriptor, read in sequence.
void BM_ReadEvents_SequentialPagesOf10(benchmark::State& state) {
  StoredSession& s = Session();
  std::vector<uint8_t> page(kEventRecordSize * kPage);
  for (auto _ : state) {
    int fd = open(s.eventFile.c_str(), O_RDONLY | O_CLOEXEC);
    int64_t records = 0;
    ssize_t n;
    while ((n = read(fd, page.data(), page.size())) > 0) {
      records += n / static_cast<ssize_t>(kEventRecordSize);
      benchmark::DoNotOptimize(page.data());
    }
    close(fd);
    if (records != kEvents) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReadEvents_SequentialPagesOf10)->Unit(benchmark::kMillisecond);

// Reference: the whole file in one read.
void BM_ReadEvents_WholeFileOneRead(benchmark::State& state) {
  StoredSession& s = Session();
  std::vector<uint8_t> all(kEventRecordSize * kEvents + 1);
  for (auto _ : state) {
    int fd = open(s.eventFile.c_str(), O_RDONLY | O_CLOEXEC);
    size_t done = 0;
    ssize_t n;
    while ((n = read(fd, all.data() + done, all.size() - done)) > 0) done += static_cast<size_t>(n);
    close(fd);
    benchmark::DoNotOptimize(all.data());
    if (done != kEventRecordSize * kEvents) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReadEvents_WholeFileOneRead)->Unit(benchmark::kMillisecond);

// An archive of 100 dates x 50 sessions x 20 pictures of 300 bytes and an event file, made
// once per run.
struct LargeArchive {
  LargeArchive() {
    root = scratch / "archive";
    const std::string picture(300, 'j');
    const std::string events(20 * kEventRecordSize, 'e');
    auto put = [](const std::string& path, const std::string& bytes) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
      close(fd);
    };
    for (int d = 0; d < 100; ++d) {
      for (int s = 0; s < 50; ++s) {
        char session[96];
        snprintf(session, sizeof session, "/DATE_25_%02d_%02d/TIME_%02d_%02d_00", 1 + d / 28,
                 1 + d % 28, s / 6, (s % 6) * 10);
        const std::string folder = root + session;
        std::filesystem::create_directories(folder + "/image00000000");
        put(folder + "/event.dat", events);
        for (int p = 0; p < 20; ++p) {
          char name[32];
          snprintf(name, sizeof name, "/image00000000/image%03d.jpg", p);
          put(folder + name, picture);
        }
      }
    }
  }
  Scratch scratch;
  std::string root;
};

LargeArchive& Large() {
  static LargeArchive archive;
  return archive;
}

void BM_Space_FirstMeasurement(benchmark::State& state) {
  LargeArchive& large = Large();
  for (auto _ : state) {
    CZvArchiveSpace space;  // as a restarted station: nothing known
    space.SetRoot(large.root.c_str());
    benchmark::DoNotOptimize(space.MeasuredBytes(nullptr));
  }
}
BENCHMARK(BM_Space_FirstMeasurement)->Unit(benchmark::kMillisecond)->Iterations(5);

// Baseline: du -s of the same tree.
void BM_Space_DuBaseline(benchmark::State& state) {
  LargeArchive& large = Large();
  const std::string command = "du -s '" + large.root + "' > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("du failed");
  }
}
BENCHMARK(BM_Space_DuBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

// A run of the history thread once everything is measured and the archive fits its cap.
void BM_Space_SteadyStateRun(benchmark::State& state) {
  LargeArchive& large = Large();
  CZvArchiveSpace space;
  space.SetRoot(large.root.c_str());
  space.SetMaxStoreBytes(1LL << 50);
  const ReportStamp current{{25, 4, 16}, 8, 0, 0};
  space.Enforce(&current, false, nullptr, nullptr);
  for (auto _ : state) {
    space.AddWritten(kEventRecordSize);
    if (!space.Enforce(&current, false, nullptr, nullptr).empty()) state.SkipWithError("deleted");
  }
}
BENCHMARK(BM_Space_SteadyStateRun)->Unit(benchmark::kMicrosecond);

const int registered = [] {
  zv::bench::AddRatio("BM_Space_FirstMeasurement/iterations:5", "BM_Space_DuBaseline/iterations:5");
  zv::bench::AddRatio("BM_StoreEvent_DoWriteEventWithCap/iterations:3",
                      "BM_StoreEvent_DoWriteEvent/iterations:3");
  zv::bench::AddRatio("BM_StoreEvent_SyncEvery2s/iterations:3",
                      "BM_StoreEvent_SyncOff/iterations:3");
  zv::bench::AddRatio("BM_StoreEvent_DoWriteEvent/iterations:3",
                      "BM_StoreEvent_OpenDescriptorWrite/iterations:3");
  zv::bench::AddRatio("BM_StoreEvent_PlainOpenPwriteClose/iterations:3",
                      "BM_StoreEvent_OpenDescriptorWrite/iterations:3");
  zv::bench::AddRatio("BM_StoreEvent_DoWriteEvent/iterations:3",
                      "BM_StoreEvent_PlainOpenPwriteClose/iterations:3");
#ifdef ZV_BENCH_SQLITE
  zv::bench::AddRatio("BM_StoreEvent_DoWriteEvent/iterations:3",
                      "BM_StoreEvent_SqliteAutocommit/iterations:3");
#endif
  zv::bench::AddRatio("BM_ReadEvents_DoReadPagesOf10", "BM_ReadEvents_SequentialPagesOf10");
  zv::bench::AddRatio("BM_ReadEvents_DoReadPagesOf10", "BM_ReadEvents_WholeFileOneRead");
  return 0;
}();

}  // namespace
