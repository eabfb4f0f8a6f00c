/*
 * Fills an archive with generated sessions by driving a CZvReport host. RunDemo checks its
 * options, opens the host and, for each session, registers sensors and filters, stores a
 * background, then stores events, handing the position from StoreEvent on to StoreImage for that
 * event's pictures. A failed store is counted and the run goes on; the count decides the exit code
 * at the end. The host is destroyed before the folder is measured for the summary.
 */
#include "DemoCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "SceneGenerator.h"
#include "TextOutput.h"
#include "platform/Clock.h"
#include "foundation/ZvLogger.h"
#include "library/ZvReportStorage.h"
#include "remote/ZvReportSiteList.h"
#include "zvreport/ZvReport.h"

namespace zv::tool {
namespace {

namespace fs = std::filesystem;

// CZvReport calls OnSessionStart, so the sessions printed at the end are those that really began,
// numbered from 1, not those asked for.
class DemoHost : public CZvReport {
 public:
  int sessions = 0;
  int OnSessionStart() override { return ++sessions; }
  int OnQueryPrune() override { return 0; }  // the demo keeps its history
};

// The time a session's events are spread over.
constexpr long long kSessionSpanMs = 60 * 60 * 1000;

const char* const kSensors[] = {"Gate camera", "Yard camera", "Door contact", "Fence east"};
// Indexed by filter id: ids run from 1 to 4, so entry 0 only fills the place and is not
// registered.
const char* const kFilters[] = {"", "Motion", "Intrusion", "Loitering", "Door open"};
// RunDemo picks from these lists with fixed moduli (4 sensors, 4 filters, 6 zones), so a list that
// changes length needs its modulus changed too.
const char* const kZones[] = {"gate", "yard", "parking", "fence", "loading bay", "entrance"};

void Progress(int done, int total, bool terminal) {
  if (!terminal) return;
  const int width = 40;
  int filled = total ? done * width / total : width;
  // The precision cuts the row of hashes and the width pads the rest: 500 of 2000 events gives 10
  // hashes, 30 spaces and 25%. The carriage return redraws the same line.
  printf("\r  [%.*s%*s] %3d%%  %d/%d events", filled, "########################################",
         width - filled, "", total ? done * 100 / total : 100, done, total);
  fflush(stdout);
}

// Sessions are named by the second they start in; wait for a fresh second between them.
void WaitForNextSecond() {
  time_t start = time(nullptr);
  while (time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

uintmax_t FolderBytes(const fs::path& root) {
  uintmax_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  return bytes;
}

// The text as one word of a POSIX shell: as it is when that is safe, else in single quotes.
std::string ShellWord(const std::string& text) {
  // An empty text is not plain: it becomes '', since unquoted it would vanish from the command.
  const bool plain = !text.empty() && text.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./,:+=@%") ==
      std::string::npos;
  if (plain) return text;
  std::string word = "'";
  // A single quote cannot stand inside single quotes, so each one closes the word, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

int RunDemo(const DemoOptions& options) {
  if (options.events < 0 || options.sessions < 1)
    return fprintf(stderr, "zvreport: --events must be 0 or more and --sessions 1 or more\n"), 1;
  std::error_code ec;
  fs::create_directories(options.archive, ec);
  if (ec) {
    fprintf(stderr, "zvreport: cannot create '%s': %s\n", options.archive.c_str(), ec.message().c_str());
    return 1;
  }
  const bool terminal = isatty(STDOUT_FILENO);
  DemoHost host;
  host.SetSyncInterval(options.syncInterval);
  if (!host.Create(options.archive.c_str(), 30)) {
    fprintf(stderr, "zvreport: cannot open the archive at '%s'\n", options.archive.c_str());
    return 1;
  }
  printf("Recording %d events in %d sessions into %s\n", options.events, options.sessions,
         options.archive.c_str());

  // Taken after Create, so that when an existing archive is reused the summary counts only what
  // this run's records added.
  const uintmax_t bytesBefore = FolderBytes(options.archive);
  std::mt19937 random(20261216);
  const auto started = std::chrono::steady_clock::now();
  int stored = 0, pictures = 0, backgrounds = 0, failures = 0;
  for (int s = 0; s < options.sessions; ++s) {
    if (s > 0) {
      WaitForNextSecond();
      host.Reset();
    }
    for (unsigned i = 0; i < sizeof kSensors / sizeof *kSensors; ++i)
      failures += !host.OnSensor(kSensors[i], 0.5f + static_cast<float>(i), 10.0f * static_cast<float>(i + 1));
    for (int id = 1; id <= 4; ++id) failures += !host.OnFilter(static_cast<unsigned char>(id), kFilters[id]);
    GeneratedPicture background = GenerateScene(640, 480, 1000u + static_cast<unsigned>(s));
    CZvImageDIB backgroundDib;
    if (backgroundDib.Create(&background.header, background.bits.data())) {
      const bool kept = host.StoreBackground(backgroundDib);
      backgrounds += kept;
      failures += !kept;
    }

    // The first sessions take the remainder, one event each: 2000 events in 3 sessions gives 667,
    // 667 and 666.
    const int count = options.events / options.sessions + (s < options.events % options.sessions);
    timespec sessionStart{};
    clock_gettime(CLOCK_REALTIME, &sessionStart);
    for (int e = 0; e < count; ++e) {
      // The session's events are laid out evenly over its span, so a listing reads as a
      // shift of monitoring rather than one burst.
      const long long offsetMs = count > 0 ? kSessionSpanMs * e / count : 0;
      // The sum is made in milliseconds so that a full second carries over: a start at .700 and an
      // offset of 5397 ms give 6097, that is 6 seconds on and 97 ms.
      timespec at{sessionStart.tv_sec + static_cast<time_t>((sessionStart.tv_nsec / 1000000 + offsetMs) / 1000),
                  static_cast<long>((sessionStart.tv_nsec / 1000000 + offsetMs) % 1000) * 1000000};
      SYSTEMTIME now = zv::platform::ToLocalSystemTime(at);
      const int filter = 1 + static_cast<int>(random() % 4);
      const bool fromSensor = random() % 10 < 7;
      const unsigned short sensor = static_cast<unsigned short>(random() % 4);
      const bool positioned = random() % 10 < 8;
      std::uniform_real_distribution<float> unit(0.05f, 0.95f);
      const float x = unit(random), y = 0.45f + unit(random) * 0.5f;
      LARGE_INTEGER position{};
      if (!host.StoreEvent(&now, static_cast<unsigned char>(filter), fromSensor, sensor, positioned, x, y,
                           &position, "%s in the %s (%d%% confidence)", kFilters[filter],
                           kZones[random() % 6], 60 + static_cast<int>(random() % 40))) {
        // Pictures need the position of a stored event, so a failed event skips them.
        ++failures;
        continue;
      }
      const int n = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < n; ++k) {
        // Each further picture moves up by 0.02, and an event without a position is drawn at the
        // middle of the width.
        GeneratedPicture frame = GenerateScene(320, 240, 1000u + static_cast<unsigned>(s), positioned ? x : 0.5f,
                                               y - 0.02f * static_cast<float>(k));
        CZvImageDIB dib;
        if (dib.Create(&frame.header, frame.bits.data()) && host.StoreImage(dib, &position)) ++pictures;
        else ++failures;
      }
      ++stored;
      if (stored % 20 == 0 || stored == options.events) Progress(stored, options.events, terminal);
    }
  }
  Progress(stored, options.events, terminal);
  if (terminal) printf("\n");
  // Read before Destroy, so the time leaves out closing the archive but includes the waits between
  // sessions.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  host.Destroy();

  printf("\n  archive     %s\n", fs::absolute(options.archive).c_str());
  printf("  sessions    %d\n", host.sessions);
  printf("  events      %d\n", stored);
  printf("  pictures    %d (plus %d backgrounds)\n", pictures, backgrounds);
  const uintmax_t bytesAfter = FolderBytes(options.archive);
  // The sizes are unsigned: if the folder shrank, the difference would wrap to a huge number, so 0
  // is printed.
  printf("  bytes       %ju\n", bytesAfter > bytesBefore ? bytesAfter - bytesBefore : 0);
  printf("  time        %.2f s (%.0f events/s with their pictures)\n", seconds,
         seconds > 0 ? stored / seconds : 0.0);
  const std::string log = CZvLogger::GetFile()[0] != '\0'
                              ? std::string(" (see the log ") + CZvLogger::GetFile() + ")"
                              : std::string();
  if (failures) printf("  failures    %d%s\n", failures, log.c_str());
  // With nothing stored there is no archive to suggest reading, so this returns before the hint; a
  // partial failure still prints it and exits with 1.
  if (stored + pictures + backgrounds == 0) {
    fprintf(stderr, "zvreport: nothing could be stored in the archive at '%s'%s\n",
            options.archive.c_str(), log.c_str());
    return 1;
  }
  // The station's own site, as report.dat names it, and the archive just written.
  CZvReportSiteList sites;
  sites.Read(CZvReportStorage::kSiteFile);
  printf("\n  Try: zvreport dates %s --archive %s\n",
         ShellWord(TerminalText(sites.GetLocalName())).c_str(),
         ShellWord(options.archive).c_str());
  return failures ? 1 : 0;
}

}  // namespace zv::tool
