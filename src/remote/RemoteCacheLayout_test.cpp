/*
 * Checks what the cache's files hold after records, lists and pictures are placed, including after
 * failed writes and over damaged content. The first two tests call CZvRemoteCacheLayout directly
 * and compare file bytes, the second making the file layer fail once. The last two go through a
 * QueuedProvider, so that list files are written and read by way of handles, with station answers
 * supplied by the test. Each case has its own temporary folder, so none sees another's files.
 */
#include "remote/RemoteCacheLayout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/FileFault.h"
#include "support/LogCapture.h"
#include "support/QueuedRemote.h"
#include "support/TempDir.h"

using zv::test::LogCapture;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

// Records of one byte's pattern each, 169 bytes long: "abc" is three event records.
std::string Records(const std::string& letters) {
  std::string out;
  for (char c : letters) out += std::string(169, c);
  return out;
}

// Places received records with overwrite on and compares the whole file. In the case table each
// letter stands for one record and position is a record number, so "bXYZ" at 1 over "abc" leaves a
// and b, replaces c and adds two records.
TEST(RemoteCacheLayout, RefreshedRecordsReplaceWhatDiffersAndAppendTheRest) {
  struct Case {
    const char* cached;
    int64_t position;
    const char* received;
    const char* expected;
  };
  const Case cases[] = {
      {"", 0, "abc", "abc"},               // a fresh file
      {"abcd", 0, "abcd", "abcd"},         // nothing differs
      {"abcd", 0, "aXcY", "aXcY"},         // single records in between
      {"abcdef", 1, "bXYdZ", "abXYdZ"},    // runs of differing records
      {"abc", 1, "bXYZ", "abXYZ"},         // a run that goes on beyond the end
      {"abc", 3, "de", "abcde"},           // only new records
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cached) + " <- " + c.received);
    TempDir dir;
    CZvRemoteCacheLayout layout;
    layout.SetRoot(dir.Path().c_str());
    HandleInfo record;
    record.type = READ_SITE_DATE_TIME_EVENT;
    strcpy(record.path, "Local");
    record.stamp = ReportStamp{{26, 12, 16}, 10, 0, 0};
    char folder[CZvRemoteCacheLayout::kPath];
    char file[CZvRemoteCacheLayout::kPath];
    ASSERT_TRUE(layout.Folder(record, 2, folder));
    ASSERT_TRUE(layout.File(record, 2, "event.dat", file));
    // With nothing cached, not even the session folder exists, so PlaceRecords has to make it.
    if (c.cached[0] != '\0') {
      ASSERT_TRUE(CZvRemoteCacheLayout::MakeFolders(folder));
      WriteFile(file, Records(c.cached));
    }
    const std::string received = Records(c.received);
    ASSERT_TRUE(layout.PlaceRecords(record, READ_SITE_DATE_TIME_EVENT, c.position,
                                    reinterpret_cast<const uint8_t*>(received.data()),
                                    static_cast<uint32_t>(strlen(c.received)), true));
    EXPECT_EQ(Records(c.expected), ReadFile(file));
  }
}

// Runs each write twice: first with one file operation failing, when it must return false and
// leave the old bytes, then without the fault, when the same write must succeed. This covers both
// descriptor paths of PlaceRecords, folder making, a list append and both steps of replacing a
// picture.
TEST(RemoteCacheLayout, AWriteTheFileLayerFailsLeavesTheCacheReadableAndTheNextOneWorks) {
  using zv::platform::FileOp;
  using zv::test::FileFault;
  HandleInfo record;
  record.type = READ_SITE_DATE_TIME_EVENT;
  strcpy(record.path, "Local");
  record.stamp = ReportStamp{{26, 12, 16}, 10, 0, 0};
  // Only the first two bytes are those of a JPEG. That is enough here, because WritePicture stores
  // bytes without decoding them.
  const std::string picture = "\xFF\xD8" + std::string(100, 'p');
  struct Case {
    const char* name;
    FileOp op;
    const char* part;     // of the path the fault fails
    const char* file;     // below the root: what the cache holds
    std::string before;   // its bytes before (and after the failed write)
    std::string after;    // its bytes after the next write
    // One write into the cache (layout, the handle's kept file); whether it succeeded.
    std::function<bool(CZvRemoteCacheLayout&, CZvRemoteCacheFile*)> write;
  };
  const std::string session = "Local/DATE_26_12_16/TIME_10_00_00/";
  // Returns a write to be run later. record is captured by reference and must outlive the cases;
  // the rest is copied, letters as a pointer to a string literal.
  const auto placeRecords = [&](int64_t position, const char* letters, bool kept) {
    return [&record, position, letters, kept](CZvRemoteCacheLayout& layout,
                                               CZvRemoteCacheFile* file) {
      const std::string bytes = Records(letters);
      // Overwrite is off, so only records beyond the cached end are written: "cd" at 2 follows the
      // two records of "ab".
      return layout.PlaceRecords(record, READ_SITE_DATE_TIME_EVENT, position,
                                 reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<uint32_t>(strlen(letters)), false,
                                 kept ? file : nullptr);
    };
  };
  // The order matters: the last case has no write of its own and takes the one at index 4, the
  // picture.
  const Case cases[] = {
      {"records, opened for the call", FileOp::kWrite, "event.dat", "event.dat", Records("ab"),
       Records("abcd"), placeRecords(2, "cd", false)},
      {"records, kept descriptor", FileOp::kWrite, "event.dat", "event.dat", Records("ab"),
       Records("abcd"), placeRecords(2, "cd", true)},
      {"the session folder", FileOp::kMakeFolder, "TIME_10_00_00", "event.dat", "",
       Records("ab"), placeRecords(0, "ab", true)},
      {"a date list", FileOp::kWrite, "date.dat", "date.dat", std::string("\x1a\x0c\x0f", 3),
       std::string("\x1a\x0c\x0f\x1a\x0c\x10", 6),
       [&record](CZvRemoteCacheLayout& layout, CZvRemoteCacheFile*) {
         // The same bytes as the second entry expected in the file, 0x1a 0x0c 0x10. The list
         // starts with the day before, so this one is appended.
         const uint8_t date[3] = {26, 12, 16};
         return layout.PlaceList(record, READ_SITE_DATE, date, 1,
                                 [](const uint8_t*) { return true; });
       }},
      {"a picture", FileOp::kWrite, "image001.jpg", "image00000000/image001.jpg", "", picture,
       [&record, &picture](CZvRemoteCacheLayout& layout, CZvRemoteCacheFile*) {
         char folder[CZvRemoteCacheLayout::kPath];
         char file[CZvRemoteCacheLayout::kPath];
         return layout.PictureFile(record, 1, folder, file) &&
                CZvRemoteCacheLayout::WritePicture(
                    folder, file, reinterpret_cast<const uint8_t*>(picture.data()),
                    static_cast<uint32_t>(picture.size()));
       }},
      {"a picture renamed into place", FileOp::kRename, "image001.jpg",
       "image00000000/image001.jpg", "", picture, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CZvRemoteCacheLayout layout;
    layout.SetRoot(dir.Path().c_str());
    // The date list lies beside the date folders, directly in the site folder; the other files
    // belong to the session folder.
    const std::string file =
        dir / ((std::string(c.file) == "date.dat" ? "Local/" : session) + c.file);
    // Cases that start empty get no folders either, so the write under test must make them.
    if (!c.before.empty()) {
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      ASSERT_TRUE(WriteFile(file, c.before));
    }
    // Inserting a case before the picture would make the rename case borrow a different write.
    const auto write = c.write ? c.write : cases[4].write;
    // Lives across both writes, so the second also shows that a failed write leaves the kept file
    // usable.
    CZvRemoteCacheFile kept;
    {
      // The fault lasts until the end of this block; the second write must run outside it.
      FileFault fault(FileFault::On(c.op, c.part, EIO));
      EXPECT_FALSE(write(layout, &kept));
    }
    // For the cases that start empty, a file that was never made has to read as an empty string
    // here.
    EXPECT_EQ(c.before, ReadFile(file));
    // Matters for the two picture cases, where the bytes first go to a ".part" file that must be
    // removed whether the write or the rename fails.
    EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    EXPECT_TRUE(write(layout, &kept));
    EXPECT_EQ(c.after, ReadFile(file));
  }
}

// The list files (date.dat, time.dat) as a remote provider writes and reads them: a tail cut
// off in mid-append, and entries no station can have.
using namespace zv::test::queued;
// A date list or a session list of kStamp's date, in the cache of site Local.
struct ListCase {
  const char* name;
  int type;
  const char* file;  // below the cache root
  size_t size;       // of one entry
};
// Tests pick these by index, and the kept and added arrays below follow the same order: dates
// first, sessions second.
const ListCase kLists[] = {
    {"dates", READ_SITE_DATE, "Local/date.dat", 3},
    {"sessions", READ_SITE_DATE_TIME, "Local/DATE_11_03_14/time.dat", 6},
};

// Reads the whole list of handle h (one call of up to 16 entries); the bytes of the entries.
std::string ReadListBytes(QueuedProvider& remote, const ListCase& list, int h, int* result) {
  // Sized for the larger entry, six bytes; a date list uses only the first half. Just the n
  // entries reported by the read are returned.
  uint8_t out[16 * 6] = {};
  int64_t position = 0;
  int n = 0;
  *result = list.type == READ_SITE_DATE
                ? remote.DoReadSiteDate(h, &position, reinterpret_cast<ReportDate*>(out), 16, &n)
                : remote.DoReadSiteDateTime(h, &position, reinterpret_cast<ReportStamp*>(out), 16,
                                            &n);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n) * list.size);
}

// Leaves a partial entry at the end of a list file, then has the station send the full list. With
// the date list cut after one byte, the file starts at 4 bytes, is cut back to 3, and ends at 6:
// the first entry is already known and only the second is appended.
TEST(RemoteCacheLayout, ANewEntryGoesAfterTheLastWholeOneOfACutTail) {
  // The session entries carry the date of kStamp, 11-03-14, as the list in that date folder
  // requires.
  const std::string kept[] = {std::string("\x0b\x03\x0d", 3), std::string("\x0b\x03\x0e\x08\x00\x00", 6)};
  const std::string added[] = {std::string("\x0b\x03\x0e", 3), std::string("\x0b\x03\x0e\x09\x05\x07", 6)};
  for (int i = 0; i < 2; ++i) {
    const ListCase& list = kLists[i];
    // Tries every possible partial length: two for the 3-byte dates and five for the 6-byte
    // sessions.
    for (size_t cut = 1; cut < list.size; ++cut) {
      SCOPED_TRACE(std::string(list.name) + ", cut after " + std::to_string(cut) + " bytes");
      TempDir dir;
      const std::string file = dir / ("cache/" + std::string(list.file));
      fs::create_directories(fs::path(file).parent_path());
      // A whole entry, then the first bytes of the next one (killed in mid-append).
      ASSERT_TRUE(WriteFile(file, kept[i] + added[i].substr(0, cut)));
      QueuedProvider remote;
      remote.Create("North", (dir / "cache").c_str());
      remote.DispatchConnect(1);
      int h = -1;
      ASSERT_EQ(RESULT_DONE, remote.ReadCreate(list.type, "Local", &kStamp, &h, 0));
      remote.Take();
      remote.Answer(CreateAnswer(RESULT_DONE, 4));
      int result = 0;
      // The first read only gets the request under way, hence RESULT_MORE. The answer given below
      // is what fills the file for the second read.
      ReadListBytes(remote, list, h, &result);
      ASSERT_EQ(RESULT_MORE, result);
      remote.Take();
      // Repeats the entry the file already holds, so the test would also notice a duplicate.
      remote.Answer(ListAnswer(static_cast<uint32_t>(list.type) + 2, RESULT_DONE, 0,
                               kept[i] + added[i]));
      EXPECT_EQ(kept[i] + added[i], ReadListBytes(remote, list, h, &result));
      EXPECT_EQ(RESULT_DONE, result);
      EXPECT_EQ(kept[i] + added[i], ReadFile(file));
      remote.ReadCloseAll();
    }
  }
}

// Puts impossible entries between two good ones and reads the list several times through an
// offline provider. Only the good entries may come back, positions must count them alone, and the
// log must get one warning in total.
TEST(RemoteCacheLayout, EntriesThatNameNoDateOrTimeAreSkippedWithOneWarning) {
  struct Case {
    const ListCase& list;
    std::string entries;   // as the file holds them
    std::string expected;  // as reads answer
  };
  // The bad dates have month 13, month 0, day 0, day 32 and 30 February. The bad sessions have
  // hour 24, minute 60, second 60, and a valid time on 15 March, which is not the list's date.
  // Lengths are given explicitly because the bytes include zeros.
  const Case cases[] = {
      {kLists[0],
       std::string("\x0b\x03\x0d" "\x0b\x0d\x01" "\x0b\x00\x01" "\x0b\x02\x00" "\x0b\x02\x20"
                   "\x0b\x02\x1e" "\x0b\x03\x0e", 21),
       std::string("\x0b\x03\x0d\x0b\x03\x0e", 6)},
      {kLists[1],
       std::string("\x0b\x03\x0e\x08\x00\x00" "\x0b\x03\x0e\x18\x00\x00" "\x0b\x03\x0e\x08\x3c\x00"
                   "\x0b\x03\x0e\x08\x00\x3c" "\x0b\x03\x0f\x08\x00\x00" "\x0b\x03\x0e\x09\x05\x07",
                   36),
       std::string("\x0b\x03\x0e\x08\x00\x00\x0b\x03\x0e\x09\x05\x07", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.name);
    TempDir dir;
    const std::string file = dir / ("cache/" + std::string(c.list.file));
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_TRUE(WriteFile(file, c.entries));
    LogCapture log;
    QueuedProvider remote;  // offline: the cache answers
    remote.Create("North", (dir / "cache").c_str());
    int h = -1;
    ASSERT_EQ(RESULT_DONE, remote.ReadCreate(c.list.type, "Local", &kStamp, &h, 0));
    // Reading more than once shows that later reads give the same entries without warning again.
    for (int read = 0; read < 3; ++read) {
      int result = 0;
      EXPECT_EQ(c.expected, ReadListBytes(remote, c.list, h, &result));
      EXPECT_EQ(RESULT_FAILED, result);  // the site was not reached: maybe incomplete
    }
    // Paged reads count the entries that are answered.
    uint8_t one[6] = {};
    // Position 1 is the second good entry, although the damaged ones put it at index 6 of the date
    // file and index 5 of the session file.
    int64_t position = 1;
    int n = 0;
    if (c.list.type == READ_SITE_DATE)
      remote.DoReadSiteDate(h, &position, reinterpret_cast<ReportDate*>(one), 1, &n);
    else
      remote.DoReadSiteDateTime(h, &position, reinterpret_cast<ReportStamp*>(one), 1, &n);
    EXPECT_EQ(1, n);
    EXPECT_EQ(c.expected.substr(c.list.size), std::string(reinterpret_cast<char*>(one), c.list.size));
    // One warning for four reads of the same file: three of the whole list and one paged.
    EXPECT_EQ(1, log.Count("damaged entries"));
    remote.ReadCloseAll();
  }
}

}  // namespace
