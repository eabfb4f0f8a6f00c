/*
 * Drives a ReadStation against real files and loopback sockets and checks what it leaves untouched
 * as much as what it reads. StationFolder switches into a temporary folder and fills it with an
 * archive and a "report.dat", which Open then finds by its relative name, so the folder has to
 * exist before the station opens. RemoteSite serves dates over a socket for the tests that need a
 * live remote site. Tree, Listening and Threads take a picture of disk, ports and threads, which
 * the tests compare around the station's life.
 */
#include "read/ReadStation.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "remote/ZvReportSiteList.h"
#include "support/EnvGuard.h"
#include "support/FakeLoaderProvider.h"
#include "support/LoopbackPort.h"
#include "support/ForeignFolder.h"
#include "support/RemoteStations.h"
#include "support/ScopedCwd.h"
#include "support/TempDir.h"

using zv::read::ReadStation;
using zv::test::EnvGuard;
using zv::test::ForeignFolder;
using zv::test::ScopedCwd;
using zv::test::TempDir;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The session StationFolder records and the first test asks for, so both sides must use the same
// stamp.
const ReportStamp kStamp{{24, 5, 17}, 9, 30, 0};

// Every file and folder below root, with its size and modification time.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  // With the error code a missing root gives an empty map instead of an exception.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    struct stat st{};
    // lstat describes a symbolic link itself, so a link is not confused with its target.
    lstat(entry.path().c_str(), &st);
    tree[entry.path().string()] = std::to_string(st.st_size) + " " +
                                  std::to_string(st.st_mtim.tv_sec) + "." +
                                  std::to_string(st.st_mtim.tv_nsec);
  }
  return tree;
}

// Whether a TCP socket of this machine listens on port (IPv4 or IPv6).
bool Listening(unsigned port) {
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // The local address is hexadecimal, address:port, so "0100007F:1F90" gives 0x1F90, port
      // 8080.
      const unsigned localPort = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
      // State 0A is LISTEN in the kernel's table; a mere connection on the same port does not
      // count.
      if (localPort == port && state == "0A") return true;
    }
  }
  return false;
}

// Linux keeps one entry per thread of the process in this folder, the calling thread included.
size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

using RemoteSites = std::vector<std::pair<std::string, unsigned>>;  // name, port on loopback

// The working folder of a station: its report.dat (the remote sites, and external access on
// accessPort unless 0) and an archive of one session of 40 events.
struct StationFolder {
  // Members are made in this order and destroyed in reverse: the folder exists before cwd enters
  // it and outlasts cwd.
  TempDir dir;
  ScopedCwd cwd{dir.Path()};
  std::string archive = dir / "archive";

  explicit StationFolder(const RemoteSites& remote, unsigned accessPort = 0) {
    zv::test::SourceArchive source(archive);
    source.Add(kStamp, 40, 1);
    source.Write();
    CZvReportSiteList sites;
    for (const auto& [name, port] : remote)
      sites.Add(CZvReportSiteList::MakeSite(name.c_str(), "127.0.0.1", static_cast<int>(port)));
    sites.SetAccessEnabled(accessPort != 0);
    sites.SetAccessPort(static_cast<int>(accessPort));
    // The relative name lands in dir because cwd was set up before this body runs.
    EXPECT_EQ(1, sites.Write("report.dat"));
  }
};

TEST(ReadStation, ReadsWithoutListeningPruningOrWriting) {
  const unsigned port = static_cast<unsigned>(zv::test::FreeLoopbackPort());
  StationFolder folder({}, port);
  const auto archiveBefore = Tree(folder.archive);
  // The archive lies inside dir, so this picture covers it too, along with "report.dat".
  const auto folderBefore = Tree(folder.dir.Path());
  const size_t threadsBefore = Threads();
  {
    ReadStation station(2s);
    ASSERT_EQ(ReadStation::OpenFault::kNone, station.Open(folder.archive));
    station.WaitForSite("Local");
    std::vector<ReportStamp> sessions;
    EXPECT_EQ(RESULT_DONE, station.Reader().Sessions("Local", kStamp.date, &sessions));
    EXPECT_EQ(1u, sessions.size());
    std::vector<uint8_t> events;
    EXPECT_EQ(RESULT_DONE, station.Reader().Records(READ_SITE_DATE_TIME_EVENT, "Local", kStamp,
                                                    zv::archive::kEventRecordSize, &events));
    EXPECT_EQ(40 * zv::archive::kEventRecordSize, events.size());

    EXPECT_FALSE(Listening(port)) << "report.dat's access port is listened on";
    // Compared while the station is still open, since a thread it ran would be gone after its
    // destructor.
    EXPECT_LE(Threads(), threadsBefore) << "a thread runs (the history thread, a server)";
    EXPECT_EQ(archiveBefore, Tree(folder.archive)) << "the archive changed";
  }
  // Taken after the station is destroyed, so writes made on closing would show as well.
  EXPECT_EQ(folderBefore, Tree(folder.dir.Path())) << "report.dat or the folder changed";
}

TEST(ReadStation, RefusesADamagedSiteListAndAMissingArchive) {
  TempDir dir;
  ScopedCwd cwd(dir.Path());
  {
    ReadStation station(1s);
    // Without a "report.dat" the defaults apply and name no remote site, so a missing archive
    // leaves nothing to read.
    EXPECT_EQ(ReadStation::OpenFault::kNoArchive, station.Open(dir / "nowhere"));
  }
  ASSERT_TRUE(zv::test::WriteFile(dir / "report.dat", std::string(100, 'x')));
  ReadStation station(1s);
  // The archive path is an existing folder this time, so the refusal comes from the site list.
  EXPECT_EQ(ReadStation::OpenFault::kSiteListDamaged, station.Open(dir.Path()));
  EXPECT_NE(std::string::npos, ReadStation::SiteListDamage().find("100 bytes"));
  // The refused Open must not have created the archive folder it was given.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A station serving one site, "Local", of two dates, on an ephemeral loopback port.
struct RemoteSite {
  // Declared before station, so it outlives the station that serves it.
  zv::test::FakeLoaderProvider archive{"Local"};
  zv::test::ServingStation station;
  RemoteSite() {
    archive.dates = {{24, 5, 16}, {24, 5, 17}};
    station.Serve(&archive);
    EXPECT_TRUE(station.Listen());
  }
};

TEST(ReadStationThreads, CachesOfAnArchiveNotOursGoToTheUsersCacheHome) {
  RemoteSite north;
  StationFolder folder({{"North", north.station.Port()}});
  // Set before Open, which picks the cache folder.
  EnvGuard cacheHome("XDG_CACHE_HOME", folder.dir / "cache");
  ForeignFolder foreign(folder.archive);
  const auto archiveBefore = Tree(folder.archive);
  {
    ReadStation station(5s);
    ASSERT_EQ(ReadStation::OpenFault::kNone, station.Open(folder.archive));
    // Position 0 means the path starts this way: "archive" is the archive's last component, and
    // the hash of its real path follows the hyphen.
    EXPECT_EQ(0u, station.CacheFolder().find(folder.dir / "cache/zvreport/archive-"));
    station.WaitForSite("North\\Local");
    std::vector<ReportDate> dates;
    EXPECT_EQ(RESULT_DONE, station.Reader().Dates("North\\Local", &dates));
    EXPECT_EQ(2u, dates.size());
    // The dates came from the live site, not from an earlier cache.
    EXPECT_FALSE(station.Reader().Site().CacheOnly());
    EXPECT_TRUE(fs::is_directory(station.CacheFolder() + "/North/Local"));
  }
  EXPECT_EQ(archiveBefore, Tree(folder.archive));
}

TEST(ReadStationThreads, ASiteAwayIsReadFromItsCacheAndSaysSo) {
  RemoteSite north;
  // Nothing listens on this port, so South stays out of reach throughout.
  const unsigned closed = static_cast<unsigned>(zv::test::FreeLoopbackPort());
  StationFolder folder({{"North", north.station.Port()}, {"South", closed}});
  {
    // This first station fills North's cache and is destroyed before the second one opens the same
    // folder.
    ReadStation station(5s);
    ASSERT_EQ(ReadStation::OpenFault::kNone, station.Open(folder.archive));
    EXPECT_EQ(folder.archive, station.CacheFolder());  // our own archive holds the caches
    station.WaitForSite("North\\Local");
    std::vector<ReportDate> dates;
    EXPECT_EQ(RESULT_DONE, station.Reader().Dates("North\\Local", &dates));
    EXPECT_EQ(2u, dates.size());
    EXPECT_FALSE(station.Reader().Site().CacheOnly());
  }
  // The station gone: a new reading station gets what the cache holds, flagged.
  north.station.server.Destroy();
  // Neither site answers now, so the timeout is shorter than the 5 s above.
  ReadStation station(500ms);
  ASSERT_EQ(ReadStation::OpenFault::kNone, station.Open(folder.archive));
  station.WaitForSite("North\\Local");
  std::vector<ReportDate> dates;
  EXPECT_EQ(RESULT_DONE, station.Reader().Dates("North\\Local", &dates));
  // Both dates can come only from the cache the first station left.
  EXPECT_EQ(2u, dates.size());
  EXPECT_TRUE(station.Reader().Site().CacheOnly());
  EXPECT_EQ("site 'North' could not be reached", station.Reader().Site().Away());
  // Never reached: its cache, empty, answers, flagged.
  station.WaitForSite("South\\Local");
  // Still holds North's two dates, which would spoil the check for an empty result.
  dates.clear();
  EXPECT_EQ(RESULT_DONE, station.Reader().Dates("South\\Local", &dates));
  EXPECT_TRUE(dates.empty());
  // An empty list with RESULT_DONE looks like a site without history; this flag tells the two
  // apart.
  EXPECT_TRUE(station.Reader().Site().CacheOnly());
}

}  // namespace
