// Search across history: a year of a station's archive (365 dates x 24 sessions x 100 events,
// about 150 MB of event files, written once per run) searched for a text through the read API
// by read::HistorySearch, beside a plain loop that opens, reads and closes every event.dat of
// it once (goal: the search within 2x the loop); and the 100 newest matches beside the whole
// search (goal: within 5 % of it).
//
// The archive is written by the record encoders of the archive format, one write per file
// (the library's writer stores an event at a time: minutes for 876,000 events). Two texts are
// searched for: "person", which one event in 250 names (3,500 matches in a year, in a third of
// the sessions), as an operator looks for something; and "loading bay", one zone of six, which
// a sixth of all events name, in every session. A session with a match has its filters and
// sensors read too: two small files more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ZvReportProvider.h"
#include "format/ReportFormat.h"
#include "read/HistorySearch.h"
#include "read/SiteReader.h"
#include "support/Ratios.h"

namespace {

using namespace zv::archive;

constexpr int kDates = 365;
constexpr int kSessionsPerDate = 24;
constexpr int kEventsPerSession = 100;
constexpr const char* kRareText = "PERSON";
constexpr const char* kCommonText = "Loading Bay";
const char* const kZones[] = {"gate", "yard", "parking", "fence", "loading bay", "entrance"};
const char* const kFilters[] = {"Motion", "Intrusion", "Loitering", "Door open"};
const char* const kSensors[] = {"Gate camera", "Yard camera", "Door contact", "Fence east"};

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  close(fd);
}

// The year 2025 (365 dates), a session every hour, its events 36 s apart from its start.
struct YearArchive {
  YearArchive() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    scratch = pattern;
    root = scratch + "/archive";
    std::vector<uint8_t> filters(std::size(kFilters) * kFilterRecordSize);
    for (size_t i = 0; i < std::size(kFilters); ++i) {
      FilterRecord f;
      f.id = static_cast<uint8_t>(i + 1);
      CutName(kFilters[i], f.name);
      f.Encode(filters.data() + i * kFilterRecordSize);
    }
    std::vector<uint8_t> sensors(std::size(kSensors) * kSensorRecordSize);
    for (size_t i = 0; i < std::size(kSensors); ++i) {
      SensorRecord s;
      CutName(kSensors[i], s.name);
      s.Encode(sensors.data() + i * kSensorRecordSize);
    }
    std::vector<uint8_t> events(kEventsPerSession * kEventRecordSize);
    unsigned seed = 2025;
    for (int day = 0, month = 1, dayOfMonth = 1; day < kDates; ++day, ++dayOfMonth) {
      if (dayOfMonth > DaysInMonth(2025, month)) ++month, dayOfMonth = 1;
      const ReportDate date{25, static_cast<uint8_t>(month), static_cast<uint8_t>(dayOfMonth)};
      char dateName[64], timeName[64];
      MakeDateFolderName(dateName, sizeof dateName, date);
      for (int hour = 0; hour < kSessionsPerDate; ++hour) {
        const ReportStamp stamp{date, static_cast<uint8_t>(hour), 0, 0};
        MakeSessionFolderName(timeName, sizeof timeName, stamp);
        const std::string folder = root + "/" + dateName + "/" + timeName;
        std::filesystem::create_directories(folder);
        for (int e = 0; e < kEventsPerSession; ++e) {
          seed = seed * 1103515245u + 12345u;
          EventRecord r;
          r.flags = kEventFromSensor | kEventHasPosition;
          r.filterId = static_cast<uint8_t>(1 + (seed >> 8) % 4);
          r.sensorId = static_cast<uint16_t>((seed >> 12) % 4);
          r.imageCount = 1;
          r.images[0] = e;
          r.time = SYSTEMTIME{2025,
                              static_cast<uint16_t>(month),
                              0,
                              static_cast<uint16_t>(dayOfMonth),
                              static_cast<uint16_t>(hour),
                              static_cast<uint16_t>(e * 36 / 60),
                              static_cast<uint16_t>(e * 36 % 60),
                              0};
          if ((seed >> 4) % 250 == 0)
            snprintf(r.text, sizeof r.text, "Person at the %s", kZones[(seed >> 16) % 6]);
          else
            snprintf(r.text, sizeof r.text, "%s in the %s (%u%% confidence)",
                     kFilters[r.filterId - 1], kZones[(seed >> 16) % 6], 60 + (seed >> 20) % 40);
          r.Encode(events.data() + static_cast<size_t>(e) * kEventRecordSize);
        }
        Put(folder + "/" + kEventFile, events);
        Put(folder + "/" + kFilterFile, filters);
        Put(folder + "/" + kSensorFile, sensors);
        eventFiles.push_back(folder + "/" + kEventFile);
      }
    }
    provider.SetClockForTest([] { return SYSTEMTIME{2026, 1, 4, 1, 10, 0, 0, 0}; });
    provider.SetHistoryThreadForTest(false);
    if (!provider.Create("Local", root.c_str(), 365 * 200)) std::abort();
    if (reader.Link(&provider) != 1) std::abort();
  }
  ~YearArchive() {
    reader.ReadCloseAll();
    reader.Unlink(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  std::string scratch, root;
  std::vector<std::string> eventFiles;
  CZvReportProvider provider;
  zv::read::SiteReader reader{std::chrono::seconds(10)};
};

YearArchive& Year() {
  static YearArchive year;
  return year;
}

void Search(benchmark::State& state, const char* text, size_t newest) {
  YearArchive& year = Year();
  zv::read::HistorySearch search(year.reader, nullptr);
  zv::read::SearchCriteria criteria;
  criteria.sites = {"Local"};
  criteria.text = text;
  criteria.newest = newest;
  size_t matches = 0, sessions = 0;
  for (auto _ : state) {
    const zv::read::SearchOutcome outcome =
        search.Find(criteria, [](const zv::read::SearchHit&) {});
    if (outcome.result != RESULT_DONE) state.SkipWithError("the search failed");
    matches = outcome.matches;
    sessions = outcome.sessionsRead;
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["sessions"] = static_cast<double>(sessions);
}

void BM_Search_YearForPerson(benchmark::State& state) { Search(state, kRareText, 0); }
BENCHMARK(BM_Search_YearForPerson)->Unit(benchmark::kMillisecond);

void BM_Search_YearForPersonNewest100(benchmark::State& state) { Search(state, kRareText, 100); }
BENCHMARK(BM_Search_YearForPersonNewest100)->Unit(benchmark::kMillisecond);

void BM_Search_YearForLoadingBay(benchmark::State& state) { Search(state, kCommonText, 0); }
BENCHMARK(BM_Search_YearForLoadingBay)->Unit(benchmark::kMillisecond);

void BM_Search_YearForLoadingBayNewest100(benchmark::State& state) {
  Search(state, kCommonText, 100);
}
BENCHMARK(BM_Search_YearForLoadingBayNewest100)->Unit(benchmark::kMillisecond);

// Baseline: every event.dat of the year opened, read whole and closed, in a plain loop.
void BM_Search_ReadEveryEventFile(benchmark::State& state) {
  YearArchive& year = Year();
  std::vector<uint8_t> buffer(kEventsPerSession * kEventRecordSize + 1);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& path : year.eventFiles) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while (fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0)
        bytes += static_cast<size_t>(n);
      close(fd);
      benchmark::DoNotOptimize(buffer.data());
    }
    if (bytes != year.eventFiles.size() * kEventsPerSession * kEventRecordSize)
      state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_Search_ReadEveryEventFile)->Unit(benchmark::kMillisecond);

const int registered = [] {
  zv::bench::AddRatio("BM_Search_YearForPerson", "BM_Search_ReadEveryEventFile");
  zv::bench::AddRatio("BM_Search_YearForPersonNewest100", "BM_Search_YearForPerson");
  zv::bench::AddRatio("BM_Search_YearForLoadingBay", "BM_Search_ReadEveryEventFile");
  zv::bench::AddRatio("BM_Search_YearForLoadingBayNewest100", "BM_Search_YearForLoadingBay");
  return 0;
}();

}  // namespace
