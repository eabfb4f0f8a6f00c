// The exported facade end to end: a host derived from CZvReport records into an archive in a
// temporary folder and the files on disk are checked byte for byte.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "format/ReportFormat.h"
#include "library/ZvReportStorage.h"
#include "remote/ZvReportSiteList.h"
#include "support/LogCapture.h"
#include "support/ScopedCwd.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "zvreport/ZvReport.h"

namespace fs = std::filesystem;
using zv::test::LogCapture;
using zv::test::ReadFile;
using zv::test::ScopedCwd;
using zv::test::TempDir;

namespace {

class Host : public CZvReport {
 public:
  int sessions = 0;
  int OnSessionStart() override { return ++sessions; }
  int OnQueryPrune() override { return 0; }
};

// The one session folder below root.
fs::path SessionFolder(const fs::path& root) {
  for (const auto& date : fs::directory_iterator(root))
    for (const auto& session : fs::directory_iterator(date.path())) return session.path();
  return {};
}

std::vector<zv::archive::EventRecord> Events(const fs::path& session) {
  std::string bytes = ReadFile((session / "event.dat").string());
  std::vector<zv::archive::EventRecord> events;
  for (size_t at = 0; at + 169 <= bytes.size(); at += 169)
    events.push_back(
        zv::archive::EventRecord::Decode(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  return events;
}

class Facade : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCwd cwd{dir.Path()};
  fs::path root = fs::path(dir.Path()) / "archive";
  SYSTEMTIME time{2026, 12, 3, 16, 10, 30, 0, 5};
};

}  // namespace

TEST_F(Facade, TwoEventsGiveTwoRecordsAtPositionsZeroAnd169) {
  Host host;
  ASSERT_EQ(1, host.Create(root.c_str(), 7));
  LARGE_INTEGER first{}, second{};
  EXPECT_EQ(1, host.StoreEvent(&time, 1, 0, 0, 1, 0.25f, 0.75f, &first, "Motion %d", 1));
  EXPECT_EQ(1, host.StoreEvent(&time, 2, 1, 3, 0, 0, 0, &second, "%s", "Door"));
  EXPECT_EQ(0, first.QuadPart);
  EXPECT_EQ(169, second.QuadPart);
  EXPECT_EQ(1, host.sessions);
  auto events = Events(SessionFolder(root));
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(zv::archive::kEventHasPosition, events[0].flags);
  EXPECT_EQ(0.25f, events[0].x);
  EXPECT_STREQ("Motion 1", events[0].text);
  EXPECT_EQ(zv::archive::kEventFromSensor, events[1].flags);
  EXPECT_EQ(3, events[1].sensorId);
  EXPECT_EQ(5, events[1].time.wMilliseconds);
  EXPECT_EQ(1, host.StoreEvent(&time, 2, 0, 0, 0, 0, 0, nullptr, "no position"));
}

TEST_F(Facade, StoreBeforeCreateReturnsZero) {
  Host host;
  EXPECT_EQ(0, host.OnSensor("s", 1, 2));
  EXPECT_EQ(0, host.OnFilter(1, "f"));
  EXPECT_EQ(0, host.StoreEvent(&time, 1, 0, 0, 0, 0, 0, nullptr, "x"));
  EXPECT_EQ(0, host.Reset());
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(Facade, LongNamesAndTextsAreCut) {
  Host host;
  ASSERT_EQ(1, host.Create(root.c_str(), 7));
  EXPECT_EQ(1, host.OnSensor(std::string(150, 's').c_str(), 1.5f, 2.5f));
  EXPECT_EQ(1, host.OnFilter(9, std::string(150, 'f').c_str()));
  EXPECT_EQ(1, host.StoreEvent(&time, 9, 0, 0, 0, 0, 0, nullptr, "%s", std::string(120, 't').c_str()));
  fs::path session = SessionFolder(root);
  std::string sensors = ReadFile((session / "sensor.dat").string());
  ASSERT_EQ(108u, sensors.size());
  auto sensor = zv::archive::SensorRecord::Decode(reinterpret_cast<const uint8_t*>(sensors.data()));
  EXPECT_EQ(std::string(99, 's'), sensor.name);
  EXPECT_EQ(2.5f, sensor.value2);
  EXPECT_EQ(101u, fs::file_size(session / "filter.dat"));
  EXPECT_EQ(std::string(96, 't') + "...", Events(session)[0].text);
}

// A host's 32-bit top-down frame stored twice gives the same picture twice and stays as the
// host made it.
TEST_F(Facade, ThirtyTwoBitFrameStoredTwiceKeepsItsColours) {
  Host host;
  ASSERT_EQ(1, host.Create(root.c_str(), 7));
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 32;
  header.biHeight = -16;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biSizeImage = 32 * 4 * 16;
  std::vector<uint8_t> pixels(header.biSizeImage);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 200;                          // blue
    pixels[i + 1] = static_cast<uint8_t>(i);  // green
    pixels[i + 2] = 20;                       // red
  }
  CZvImageDIB frame;
  ASSERT_EQ(1, frame.Create(&header, pixels.data()));
  LARGE_INTEGER position{};
  ASSERT_EQ(1, host.StoreEvent(&time, 1, 0, 0, 0, 0, 0, &position, "frame"));
  ASSERT_EQ(1, host.StoreImage(frame, &position));
  ASSERT_EQ(1, host.StoreImage(frame, &position));
  EXPECT_EQ(0, memcmp(frame.GetBits(), pixels.data(), pixels.size()));
  const fs::path folder = SessionFolder(root) / "image00000000";
  const std::string first = ReadFile((folder / "image000.jpg").string());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, ReadFile((folder / "image001.jpg").string()));
}

TEST_F(Facade, RecordingGoesOnAfterDestroyWithoutCallbacks) {
  LogCapture capture;
  Host host;
  ASSERT_EQ(1, host.Create(root.c_str(), 7));
  host.Destroy();
  EXPECT_EQ(1, host.Reset());
  EXPECT_EQ(1, host.StoreEvent(&time, 1, 0, 0, 0, 0, 0, nullptr, "after"));
  EXPECT_EQ(0, host.sessions);
}

TEST_F(Facade, CreateWithoutHostAndUnencodableBackground) {
  LogCapture capture;
  Host host;
  CZvImageDIB empty;
  EXPECT_EQ(0, host.StoreBackground(empty));
  ASSERT_EQ(1, host.Create(root.c_str(), 7));
  EXPECT_EQ(0, host.StoreBackground(empty));
  EXPECT_TRUE(capture.Contains("CZvReportStorage::StoreBackground", "Can't create jpeg"));
  EXPECT_EQ(0, host.StoreImage(empty, nullptr));
  EXPECT_EQ(0, host.StoreImage(static_cast<HBITMAP>(nullptr), nullptr));
}

TEST_F(Facade, ReportDatIsWrittenAtDestruction) {
  { Host host; }
  EXPECT_EQ(272u, fs::file_size(fs::path(dir.Path()) / "report.dat"));
}

// What a write of report.dat cut short by a kill left beside it goes when the next station
// starts; files of other names stay.
TEST_F(Facade, TheStationRemovesUnfinishedWritesOfItsConfigurationAtStart) {
  const fs::path here = dir.Path();
  for (const char* name : {"report.dat.tmp", "report.dat.tmp.4242.7", "report.dat.tmp.x.1",
                           "report.dat.tmp.1.", "report.dat.tmpx", "other.dat.tmp"})
    ASSERT_TRUE(zv::test::WriteFile(here / name, "left"));
  {
    CZvReportStorage storage;
    storage.SetSaveSiteListOnDestroy(false);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(here)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"other.dat.tmp", "report.dat.tmp.1.",
                                        "report.dat.tmp.x.1", "report.dat.tmpx"}),
              names);
  }
}

TEST_F(Facade, StorageRootRefusesAMissingHostAndNamesAFailedArchive) {
  LogCapture capture;
  CZvReportStorage storage;
  storage.SetSaveSiteListOnDestroy(false);
  EXPECT_EQ(0, storage.Create(root.c_str(), 7, nullptr));
  EXPECT_TRUE(capture.Contains("CZvReportStorage::Create", "Invalid parameters ("));
  EXPECT_EQ(0, storage.GetCount());  // nothing linked

  // An archive root that is too long to be a path cannot be opened: both lines are logged.
  Host host;
  std::string tooLong(400, 'r');
  EXPECT_EQ(0, storage.Create(tooLong.c_str(), 7, &host));
  EXPECT_TRUE(capture.Contains("CZvReportStorage::Create",
                               "CZvReportRemoteProviderEx::Create for <Local> failed"));
  EXPECT_TRUE(capture.Contains("CZvReportStorage::Create", "Local archive <" + tooLong));
  EXPECT_FALSE(fs::exists(fs::path(dir.Path()) / "report.dat"));
}

// The storage root keeps the remote sites' caches to the archive's retention from the start-up
// run on, which the archive's history thread makes as soon as the archive opens.
TEST_F(Facade, TheStartUpRunPrunesTheRemoteCachesToo) {
  class Agreeing : public Host {
   public:
    int OnQueryPrune() override { return 1; }
  };
  const fs::path cache = root / "North";
  fs::create_directories(cache / "DATE_01_01_01/TIME_09_00_00");
  fs::create_directories(cache / "DATE_99_12_31");
  std::string dates("\x01\x01\x01\x63\x0c\x1f", 6);
  ASSERT_TRUE(zv::test::WriteFile((cache / "date.dat").string(), dates));
  CZvReportStorage storage;
  storage.SetSaveSiteListOnDestroy(false);
  // A site nobody answers for (port 1 on loopback).
  storage.GetSiteList().AddEmptyRef() = CZvReportSiteList::MakeSite("North", "127.0.0.1", 1);
  Agreeing host;
  ASSERT_EQ(1, storage.Create(root.c_str(), 7, &host));
  EXPECT_TRUE(zv::test::WaitFor([&] { return !fs::exists(cache / "DATE_01_01_01"); }));
  EXPECT_EQ(dates.substr(3), ReadFile((cache / "date.dat").string()));
  EXPECT_TRUE(fs::exists(cache / "DATE_99_12_31"));
  storage.Destroy();
}

// The bounds by space may be set before Create: the history thread applies them after its
// start-up run, deleting the oldest sessions of the archive and leaving the one being recorded.
TEST(FacadeThreads, SpaceBoundsSetBeforeCreateApplyAfterTheStartUpRun) {
  TempDir dir;
  ScopedCwd cwd{dir.Path()};
  const fs::path root = fs::path(dir.Path()) / "archive";
  for (const char* session : {"DATE_20_01_01/TIME_09_00_00", "DATE_20_01_02/TIME_09_00_00"}) {
    fs::create_directories(root / session);
    ASSERT_TRUE(zv::test::WriteFile((root / session / "event.dat").string(),
                                    std::string(3 << 20, 'e')));
  }
  Host host;
  EXPECT_EQ(1, host.SetMaxStoreSize(4));
  EXPECT_EQ(1, host.SetMinFreeSpace(0));
  ASSERT_EQ(1, host.Create(root.c_str(), 100000));
  EXPECT_TRUE(zv::test::WaitFor([&] { return !fs::exists(root / "DATE_20_01_01"); }));
  EXPECT_TRUE(fs::exists(root / "DATE_20_01_02/TIME_09_00_00"));
  EXPECT_EQ(1, host.SetMaxStoreSize(0));
  SYSTEMTIME time{2026, 12, 3, 16, 10, 30, 0, 5};
  EXPECT_EQ(1, host.StoreEvent(&time, 1, 0, 0, 0, 0, 0, nullptr, "recorded"));
}

// A port already taken: recording goes on, the reason is an error line even at log level 0,
// and the host can ask whether it serves; with a port of its own it does.
TEST_F(Facade, AHostWhosePortIsTakenRecordsSaysWhyAndIsNotServing) {
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(taken, 1));
  ASSERT_EQ(0, getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length));
  const int port = ntohs(address.sin_port);
  for (const int configured : {port, 0}) {
    SCOPED_TRACE(configured);
    CZvReportSiteList sites;
    sites.SetAccessEnabled(1);
    sites.SetAccessPort(configured);
    ASSERT_TRUE(sites.Write("report.dat"));
    LogCapture capture(LOG_ALWAYS);
    Host host;
    ASSERT_EQ(1, host.Create(root.c_str(), 7));
    EXPECT_EQ(configured == 0, host.IsServing());
    EXPECT_EQ(configured != 0,
              capture.Contains("CZvReportStorage::Create",
                               "External access cannot listen on every interface, port " +
                                   std::to_string(port) + ": Address already in use"));
    EXPECT_EQ(1, host.StoreEvent(&time, 1, 0, 0, 0, 0, 0, nullptr, "recorded"));
    host.Destroy();
    EXPECT_FALSE(host.IsServing());
  }
  close(taken);
}

// The log begins a start with the program, the library's version and the archive.
TEST_F(Facade, AStartIsTheFirstLineOfTheLog) {
  LogCapture capture(LOG_ALWAYS);
  Host host;
  ASSERT_EQ(1, host.Create(root.c_str(), 7));
  const auto lines = capture.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos,
            lines[0].find("started with zvreport 0.1.0 on the archive <" + root.string() + ">"))
      << lines[0];
}
