#include "remote/RemoteCacheFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/QueuedRemote.h"
#include "support/TempDir.h"

using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// The descriptors of this process open on path.
int DescriptorsOn(const std::string& path) {
  int n = 0;
  const std::string target = fs::canonical(fs::path(path).parent_path()) / fs::path(path).filename();
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path link = fs::read_symlink(entry.path(), error);
    if (!error && link.string().rfind(target, 0) == 0) ++n;
  }
  return n;
}

TEST(RemoteCacheFile, OneDescriptorSeesAppendsAndFollowsAReplacedOrRemovedName) {
  TempDir dir;
  zv::platform::ConfinedRoot root;
  root.SetRoot(dir.Path().c_str());
  const std::string file = dir / "event.dat";
  ASSERT_TRUE(WriteFile(file, "aabb"));
  CZvRemoteCacheFile kept;
  char out[8] = {};
  auto read = [&](int64_t position) {
    return kept.Read(root, "event.dat", 2, position, out, 4);
  };

  CZvRemoteCacheFile::Found found = read(0);
  EXPECT_EQ(2, found.count);
  EXPECT_EQ(2, found.total);
  EXPECT_EQ("aabb", std::string(out, 4));
  EXPECT_EQ(1, DescriptorsOn(file));

  // Appended records (and not the half record after them) are read through the same
  // descriptor.
  FILE* append = fopen(file.c_str(), "ab");
  ASSERT_NE(nullptr, append);
  fputs("ccd", append);
  fclose(append);
  found = read(1);
  EXPECT_EQ(2, found.count);
  EXPECT_EQ(3, found.total);
  EXPECT_EQ("bbcc", std::string(out, 4));
  EXPECT_EQ(1, DescriptorsOn(file));

  // A file renamed over the name is read from then on, the old one let go.
  ASSERT_TRUE(WriteFile(dir / "new.dat", "xxyy"));
  ASSERT_EQ(0, rename((dir / "new.dat").c_str(), file.c_str()));
  found = read(0);
  EXPECT_EQ(2, found.count);
  EXPECT_EQ("xxyy", std::string(out, 4));
  EXPECT_EQ(1, DescriptorsOn(file));

  // A removed file reads as missing, and is not held open.
  ASSERT_EQ(0, unlink(file.c_str()));
  found = read(0);
  EXPECT_TRUE(found.missing);
  EXPECT_EQ(0, found.count);
  EXPECT_FALSE(kept.IsOpen());
}

using namespace zv::test::queued;

TEST(RemoteCacheFile, AHandleKeepsItsSessionFileOpenFromItsFirstReadToItsClose) {
  TempDir dir;
  const std::string file = dir / "cache/Local/DATE_11_03_14/TIME_09_05_07/event.dat";
  fs::create_directories(fs::path(file).parent_path());
  const std::string events = Bytes(169 * 10, 3);
  ASSERT_TRUE(WriteFile(file, events));
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "offline");
    QueuedProvider remote;
    remote.Create("North", (dir / "cache").c_str());
    int h = -1;
    if (connected) {
      remote.DispatchConnect(1);
      ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &h, 0));
      remote.Take();
      remote.Answer(CreateAnswer(RESULT_DONE, 4));
    } else {
      ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &h, 0));
    }
    EXPECT_EQ(0, DescriptorsOn(file));
    char out[169 * 4];
    for (int64_t position : {0, 4, 8}) {
      int n = 0;
      int64_t at = position;
      remote.DoReadSiteDateTimeEvent(h, &at, out, 4, &n);
      EXPECT_EQ(position < 8 ? 4 : 2, n);
      EXPECT_EQ(events.substr(static_cast<size_t>(position) * 169, static_cast<size_t>(n) * 169),
                std::string(out, static_cast<size_t>(n) * 169));
      EXPECT_EQ(1, DescriptorsOn(file));
    }
    // Closed with the handle, even while the station still holds its side.
    EXPECT_EQ(RESULT_DONE, remote.ReadClose(h));
    EXPECT_EQ(0, DescriptorsOn(file));
  }
}

TEST(RemoteCacheFile, AHandleWritesItsResponsesThroughOneDescriptorUntilItsClose) {
  TempDir dir;
  const std::string file = dir / "cache/Local/DATE_11_03_14/TIME_09_05_07/event.dat";
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  remote.DispatchConnect(1);
  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &h, 0));
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 4));
  // One read of four records before anything is cached: the rest comes as read-ahead.
  char out[169 * 4];
  int64_t position = 0;
  int n = 0;
  ASSERT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeEvent(h, &position, out, 4, &n));
  auto answer = [&](uint32_t seed) {
    zv::net::ListRequest asked;
    EXPECT_TRUE(FrontRequest(remote, &asked));
    remote.Take();
    const std::string records = Bytes(169 * static_cast<size_t>(asked.count), seed);
    remote.Answer(ListAnswer(zv::net::kMessageReadSiteDateTimeEvent, RESULT_MORE,
                             asked.position, records));
    return records;
  };

  std::string expected = answer(1);
  EXPECT_EQ(1, DescriptorsOn(file));
  expected += answer(2);
  EXPECT_EQ(1, DescriptorsOn(file));
  EXPECT_TRUE(expected == ReadFile(file));

  // A file renamed over the name takes the next records; the old one is let go.
  expected = Bytes(expected.size(), 7);
  ASSERT_TRUE(WriteFile(dir / "new.dat", expected));
  ASSERT_EQ(0, rename((dir / "new.dat").c_str(), file.c_str()));
  expected += answer(3);
  EXPECT_TRUE(expected == ReadFile(file));
  EXPECT_EQ(1, DescriptorsOn(file));

  // Closed with the handle, even while the station still holds its side.
  EXPECT_EQ(RESULT_DONE, remote.ReadClose(h));
  EXPECT_EQ(0, DescriptorsOn(file));
}

}  // namespace
