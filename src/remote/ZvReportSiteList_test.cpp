/*
 * Drives site lists through defaults, reads, writes and copies, mostly against a real file in a
 * temporary folder. The helpers assemble expected file bytes apart from the class's own encoders,
 * so a layout mistake made alike in encoding and decoding still shows up. Sites are compared
 * through plain string views, and folder listings show whether a write left a temporary file
 * behind. The later tests turn to replacing the file: kept permissions, injected failures, and two
 * writers racing a reader that takes no lock.
 */
#include "remote/ZvReportSiteList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Coding.h"
#include "support/FileFault.h"
#include "support/TempDir.h"

using namespace zv::remote;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

// A comparable form of ReportSite, whose fixed char arrays have no equality of their own. Its
// strings stop at the terminator, so bytes after it play no part in a comparison.
struct SiteView {
  std::string name, address;
  int port;
  bool operator==(const SiteView&) const = default;
};

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared with
  // literal lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<SiteView> Sites(CZvReportSiteList& list) {
  std::vector<SiteView> out;
  for (int i = 0; i < list.GetCount(); ++i) {
    const ReportSite& s = list.GetAt(i);
    out.push_back({s.name, s.address, s.port});
  }
  return out;
}

// A configuration file built by hand, field by field.
std::string Settings(const std::string& localName, int32_t enabled, int32_t port) {
  // Starting from zero bytes gives the same fill after the name that the writer produces, so whole
  // files can be compared.
  std::string b(kSiteSettingsSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  // Copies up to all 260 bytes and adds no terminator. A 260-character name thus fills the field
  // completely, which the class itself never writes because it cuts text to 259.
  memcpy(p, localName.data(), std::min(localName.size(), kSiteTextSize));
  // The offsets are plain numbers, independent of the constants the encoder uses, so a field that
  // moves there no longer matches here.
  zv::coding::PutI32(p + 260, enabled);
  zv::coding::PutI32(p + 264, port);
  return b;
}
// The count is signed, so a test can also build a negative one or INT_MAX.
std::string Count(int32_t count) {
  std::string b(4, '\0');
  zv::coding::PutI32(reinterpret_cast<uint8_t*>(b.data()), count);
  return b;
}
// The port is already 16 bits wide here, so a caller expecting a cut port passes the cut value
// itself.
std::string Record(const std::string& name, const std::string& address, uint16_t port) {
  std::string b(kSiteRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  memcpy(p, name.data(), std::min(name.size(), kSiteTextSize));
  memcpy(p + 260, address.data(), std::min(address.size(), kSiteTextSize));
  zv::coding::PutU16(p + 520, port);
  return b;
}

}  // namespace

TEST(ZvReportSiteList, DefaultsAndAMissingFileKeepsThem) {
  TempDir dir;
  CZvReportSiteList list;
  EXPECT_STREQ("Local", list.GetLocalName());
  EXPECT_EQ(0, list.GetAccessEnabled());
  EXPECT_EQ(3000, list.GetAccessPort());
  EXPECT_EQ(0, list.GetCount());

  // The file cannot be opened, so Read returns after emptying the sites and before decoding any
  // settings. The null path below returns even earlier.
  EXPECT_EQ(0, list.Read((dir / "report.dat").c_str()));
  EXPECT_EQ(0, list.Read(nullptr));
  EXPECT_STREQ("Local", list.GetLocalName());
  EXPECT_EQ(0, list.GetAccessEnabled());
  EXPECT_EQ(3000, list.GetAccessPort());
  EXPECT_EQ(0, list.GetCount());
}

TEST(ZvReportSiteList, TwoSitesAreWrittenAs1316BytesAtTheirOffsets) {
  TempDir dir;
  CZvReportSiteList list;
  list.SetLocalName("Hall");
  list.SetAccessEnabled(1);
  list.SetAccessPort(0x00012345);  // the settings keep all 32 bits
  ASSERT_TRUE(list.Add(CZvReportSiteList::MakeSite("North", "10.0.0.7", 3001)));
  // The port exceeds 16 bits: 0x1ABCD & 0xFFFF leaves 0xABCD, the value the expected record holds.
  ASSERT_TRUE(list.Add(CZvReportSiteList::MakeSite("South", "south.example", 0x1ABCD)));
  const std::string path = dir / "report.dat";
  ASSERT_EQ(1, list.Write(path.c_str()));

  const std::string file = ReadFile(path);
  ASSERT_EQ(1316u, file.size());
  const std::string expected = Settings("Hall", 1, 0x00012345) + Count(2) +
                               Record("North", "10.0.0.7", 3001) +
                               Record("South", "south.example", 0xABCD);
  EXPECT_EQ(expected, file);  // zero-filled after every terminator
  // Spot checks against the layout: count at 268, second record's port at 272 + 522 + 520.
  EXPECT_EQ(2, file[268]);
  // The low byte comes first. The casts are needed because the string holds char: where char is
  // signed, the byte 0xCD reads as -51 and would not equal 205.
  EXPECT_EQ(static_cast<char>(0xCD), file[1314]);
  EXPECT_EQ(static_cast<char>(0xAB), file[1315]);
}

TEST(ZvReportSiteList, RoundTripKeepsSettingsSitesInOrderAndLow16BitPorts) {
  TempDir dir;
  const std::string path = dir / "report.dat";
  CZvReportSiteList a;
  a.SetLocalName("Station 1");
  a.SetAccessEnabled(1);
  a.SetAccessPort(4000);
  const std::string longName(300, 'n');
  a.Add(CZvReportSiteList::MakeSite("B", "192.168.1.2", 70000));  // 70000 & 0xFFFF = 4464
  a.Add(CZvReportSiteList::MakeSite("A", "host", 65535));
  a.Add(CZvReportSiteList::MakeSite("A", "", 0));  // same name twice: both kept
  // Both limits at once: 300 characters are cut to 259, and port -1 keeps its low 16 bits, which
  // read back unsigned as 65535.
  a.Add(CZvReportSiteList::MakeSite(longName.c_str(), longName.c_str(), -1));
  ASSERT_EQ(1, a.Write(path.c_str()));
  EXPECT_EQ(272u + 4 * 522, ReadFile(path).size());

  CZvReportSiteList b;
  b.Add(CZvReportSiteList::MakeSite("stale", "x", 1));  // replaced, not appended to
  ASSERT_EQ(1, b.Read(path.c_str()));
  EXPECT_STREQ("Station 1", b.GetLocalName());
  EXPECT_EQ(1, b.GetAccessEnabled());
  EXPECT_EQ(4000, b.GetAccessPort());
  const std::string cut(259, 'n');
  EXPECT_EQ((std::vector<SiteView>{{"B", "192.168.1.2", 4464},
                                   {"A", "host", 65535},
                                   {"A", "", 0},
                                   {cut, cut, 65535}}),
            Sites(b));

  // Written again, the file is the same byte for byte.
  const std::string again = dir / "again.dat";
  // The first write already cut the long texts and ports, so the list read back holds values that
  // a second write does not change.
  ASSERT_EQ(1, b.Write(again.c_str()));
  EXPECT_EQ(ReadFile(path), ReadFile(again));
}

TEST(ZvReportSiteList, ShortAndMalformedFilesKeepWhatWasReadBefore) {
  // A complete file of 268 + 4 + 3 * 522 = 1838 bytes; most cases below cut it short or swap its
  // count.
  const std::string full = Settings("Hall", 1, 3100) + Count(3) + Record("one", "a1", 1) +
                           Record("two", "a2", 2) + Record("three", "a3", 3);
  const std::vector<SiteView> two = {{"one", "a1", 1}, {"two", "a2", 2}};
  struct Case {
    const char* what;
    std::string file;
    int result;
    // Whether all 268 settings bytes are present. A file cut at 270 has them plus half the count,
    // so the settings change although Read returns 0.
    bool settingsRead;
    std::vector<SiteView> sites;
  } cases[] = {
      {"empty file", "", 0, false, {}},
      {"inside the settings", full.substr(0, 100), 0, false, {}},
      {"inside the count", full.substr(0, 270), 0, true, {}},
      {"count 0", Settings("Hall", 1, 3100) + Count(0), 1, true, {}},
      {"inside the third record", full.substr(0, 272 + 2 * 522 + 300), 0, true, two},
      {"after the second record", full.substr(0, 272 + 2 * 522), 0, true, two},
      {"whole file", full, 1, true, {{"one", "a1", 1}, {"two", "a2", 2}, {"three", "a3", 3}}},
      {"bytes after the last record are ignored", full + "junk", 1, true,
       {{"one", "a1", 1}, {"two", "a2", 2}, {"three", "a3", 3}}},
      {"huge count stops at the end of the file", full.substr(0, 268) + Count(INT_MAX) +
       full.substr(272, 2 * 522), 0, true, two},
      {"negative count reads no site", full.substr(0, 268) + Count(-5) + full.substr(272), 0,
       true, {}},
  };
  TempDir dir;
  const std::string path = dir / "report.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(path, c.file));
    CZvReportSiteList list;
    // This site must be gone in every case, even for the empty file, since Read empties the list
    // before it opens anything.
    list.Add(CZvReportSiteList::MakeSite("stale", "x", 1));
    EXPECT_EQ(c.result, list.Read(path.c_str()));
    EXPECT_STREQ(c.settingsRead ? "Hall" : "Local", list.GetLocalName());
    EXPECT_EQ(c.settingsRead ? 1 : 0, list.GetAccessEnabled());
    EXPECT_EQ(c.settingsRead ? 3100 : 3000, list.GetAccessPort());
    EXPECT_EQ(c.sites, Sites(list));
  }
}

TEST(ZvReportSiteList, NamesWithoutTerminatorAreCutAt259Characters) {
  TempDir dir;
  const std::string path = dir / "report.dat";
  const std::string full(260, 'x');
  // With all 260 bytes used there is no terminator on disk. Reading must supply one, or the name
  // would run on into the address that follows it.
  ASSERT_TRUE(WriteFile(path, Settings(full, 0, 3000) + Count(1) + Record(full, full, 80)));
  CZvReportSiteList list;
  ASSERT_EQ(1, list.Read(path.c_str()));
  EXPECT_EQ(std::string(259, 'x'), list.GetLocalName());
  ASSERT_EQ(1, list.GetCount());
  EXPECT_EQ(std::string(259, 'x'), list.GetAt(0).name);
  EXPECT_EQ(std::string(259, 'x'), list.GetAt(0).address);
  EXPECT_EQ(80, list.GetAt(0).port);
}

TEST(ZvReportSiteList, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "report.dat";
  // Longer than the 794 bytes written next, so any leftover tail of the old contents would show in
  // the size.
  ASSERT_TRUE(WriteFile(path, std::string(5000, 'o')));
  ASSERT_EQ(0, chmod(path.c_str(), 0640));

  CZvReportSiteList list;
  list.Add(CZvReportSiteList::MakeSite("North", "n", 1));
  ASSERT_EQ(1, list.Write(path.c_str()));
  EXPECT_EQ(272u + 522, ReadFile(path).size());  // truncated, not overwritten in place
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(0640u, st.st_mode & 07777);  // the replaced file's permissions stay

  // A target that cannot be replaced (a folder) fails and leaves nothing behind.
  const std::string folder = dir / "folder";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(0, list.Write(folder.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A target in a missing folder fails.
  EXPECT_EQ(0, list.Write((dir / "missing/report.dat").c_str()));
  EXPECT_EQ(0, list.Write(""));
  EXPECT_EQ(0, list.Write(nullptr));

  // The listing also shows that the failed write to the folder left no temporary file beside it.
  EXPECT_EQ((std::vector<std::string>{"folder", "report.dat"}), Names(dir.Path()));
}

// A write, sync or rename of report.dat that fails leaves the earlier file whole and nothing
// beside it, and the write reports the failure.
TEST(ZvReportSiteList, AFailedWriteSyncOrRenameLeavesTheEarlierFileWhole) {
  using zv::platform::FileOp;
  for (FileOp op : {FileOp::kWrite, FileOp::kSync, FileOp::kRename}) {
    SCOPED_TRACE(static_cast<int>(op));
    // A new folder for each operation, so leftovers of one round cannot affect the next.
    TempDir dir;
    const std::string path = dir / "report.dat";
    CZvReportSiteList earlier;
    earlier.Add(CZvReportSiteList::MakeSite("North", "n", 1));
    ASSERT_EQ(1, earlier.Write(path.c_str()));
    const std::string before = ReadFile(path);

    CZvReportSiteList later;
    // The second list differs in name and has no site, so unchanged bytes prove that its write did
    // not reach the file.
    later.SetLocalName("Later");
    {
      // The inner block ends the fault's lifetime before the checks below read the file and the
      // folder.
      zv::test::FileFault fault(zv::test::FileFault::On(op, "report.dat", EIO));
      EXPECT_EQ(0, later.Write(path.c_str()));
    }
    EXPECT_EQ(before, ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"report.dat"}, Names(dir.Path()));
  }
}

// Writes of one file from several threads at once take turns: each succeeds, and a reader
// meanwhile always finds one of the lists whole.
TEST(ZvReportSiteListThreads, WritesAtOnceEachLeaveAWholeFile) {
  TempDir dir;
  const std::string path = dir / "report.dat";
  // The lists differ in both name and site count, 0 against 5, so a mixture of the two can be told
  // from either one.
  CZvReportSiteList lists[2];
  lists[0].SetLocalName("One");
  lists[1].SetLocalName("Two");
  for (int i = 0; i < 5; ++i) lists[1].Add(CZvReportSiteList::MakeSite("S", "s", i));
  // The file must exist before the reader starts, or a first Read that finds nothing would count
  // as torn.
  ASSERT_EQ(1, lists[0].Write(path.c_str()));
  std::atomic<int> failed{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (const CZvReportSiteList& list : lists) {
    // Capturing by reference is sound because the lists and counters outlive the threads, which
    // are joined below.
    writers.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (list.Write(path.c_str()) != 1) ++failed;
      ++finished;
    });
  }
  int torn = 0;
  while (finished < 2) {
    CZvReportSiteList read;
    // Read does not take the write lock. It relies on the rename: a file already open stays the
    // old one, whole, while its name passes to the new one.
    const bool whole = read.Read(path.c_str()) == 1;
    const std::string name = read.GetLocalName();
    if (!whole || !((name == "One" && read.GetCount() == 0) ||
                    (name == "Two" && read.GetCount() == 5)))
      ++torn;
  }
  // Joining comes before the final checks, and destroying a thread that is still joinable would
  // end the process.
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(0, torn);
  EXPECT_EQ(std::vector<std::string>{"report.dat"}, Names(dir.Path()));
}

TEST(ZvReportSiteList, CopyFromReplacesSitesAndSettings) {
  CZvReportSiteList a, b;
  a.SetLocalName("A");
  a.SetAccessEnabled(1);
  a.SetAccessPort(1);
  a.Add(CZvReportSiteList::MakeSite("s1", "h1", 11));
  a.Add(CZvReportSiteList::MakeSite("s2", "h2", 22));
  // A site that must vanish, showing that the copy replaces the list and does not append to it.
  b.Add(CZvReportSiteList::MakeSite("old", "old", 1));
  ASSERT_EQ(1, b.CopyFrom(a));
  EXPECT_STREQ("A", b.GetLocalName());
  EXPECT_EQ(1, b.GetAccessEnabled());
  EXPECT_EQ(1, b.GetAccessPort());
  EXPECT_EQ(Sites(a), Sites(b));
  // Copying a list onto itself must return before the sites are removed, or it would empty the
  // very list it is about to copy.
  ASSERT_EQ(1, b.CopyFrom(b));
  EXPECT_EQ(Sites(a), Sites(b));
}
