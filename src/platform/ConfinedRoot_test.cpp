/*
 * Checks ConfinedRoot on real folder trees made in a temporary folder. A Tree holds one regular
 * file that may be opened, surrounded by links, a FIFO and outside files that must not be. The
 * opening and listing tests run once with the default way of opening and once with the component
 * walk, as both must give the same answers. The last test covers a root that appears, or is
 * replaced, after it was named.
 */
#include "platform/ConfinedRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "support/FifoCall.h"
#include "support/TempDir.h"

using zv::platform::ConfinedRoot;
using zv::platform::DirectoryEntry;
using zv::test::CallNotBlockedByFifo;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

// An archive root with one session, and beside it what a hostile user points into it.
struct Tree {
  TempDir dir;
  std::string root = dir / "root";
  std::string outside = dir / "outside";
  // Runs before each test body that declares a Tree. The folders are made from the top down
  // because mkdir makes only one level.
  Tree() {
    EXPECT_EQ(0, mkdir(root.c_str(), 0777));
    EXPECT_EQ(0, mkdir(outside.c_str(), 0777));
    EXPECT_EQ(0, mkdir((root + "/DATE").c_str(), 0777));
    EXPECT_EQ(0, mkdir((root + "/DATE/TIME").c_str(), 0777));
    WriteFile(root + "/DATE/TIME/event.dat", "event");
    WriteFile(outside + "/secret", "secret");
    const std::string session = root + "/DATE/TIME";
    EXPECT_EQ(0, symlink((outside + "/secret").c_str(), (session + "/background.jpg").c_str()));
    EXPECT_EQ(0, symlink("/dev/null", (root + "/DATE/TIME/null.jpg").c_str()));
    // The link leads to a real folder, so a refusal of what lies behind it comes from the link and
    // not from a missing target.
    EXPECT_EQ(0, symlink(outside.c_str(), (root + "/DATE/LINK").c_str()));
    // Has the same name as the session's file, so that DATE/LINK/event.dat would open if the link
    // were followed; its different text would also show in the read.
    WriteFile(outside + "/event.dat", "secret");
    EXPECT_EQ(0, mkfifo((root + "/DATE/TIME/fifo.jpg").c_str(), 0666));
  }
};

}  // namespace

// OpenFile must refuse by the kind of file and by the path taken, not only by where the path ends:
// DATE/TIME/../TIME/event.dat names the permitted file and is still refused.
TEST(PlatformConfinedRootThreads, OnlyRegularFilesBeneathTheRootOpenAndNothingBlocks) {
  Tree tree;
  const std::string fifo = tree.root + "/DATE/TIME/fifo.jpg";
  const bool root = geteuid() == 0;
  const std::string device = tree.root + "/DATE/TIME/device.jpg";
  // Making a device node needs privileges; without them the last case falls back to a missing
  // file, which is refused as well.
  if (root) {
    ASSERT_EQ(0, mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)));  // as /dev/null
  }
  struct Case {
    const char* relative;
    bool opens;
  } cases[] = {
      {"DATE/TIME/event.dat", true},
      {"DATE//TIME/./event.dat", true},
      {"DATE/TIME/background.jpg", false},     // a link to a file outside
      {"DATE/TIME/null.jpg", false},           // a link to a device
      {"DATE/LINK/event.dat", false},          // a linked folder on the way
      {"DATE/TIME/../../../outside/secret", false},
      {"DATE/TIME/../TIME/event.dat", false},  // ".." is never taken
      {"/etc/passwd", false},
      {"DATE/TIME/fifo.jpg", false},
      {"DATE/TIME", false},                    // a folder where a file is wanted
      {"DATE/TIME/missing.dat", false},
      {root ? "DATE/TIME/device.jpg" : "DATE/TIME/missing.dat", false},
  };
  // The root itself may be a link the operator made.
  ASSERT_EQ(0, symlink(tree.root.c_str(), (tree.dir / "named").c_str()));
  for (const bool walk : {false, true}) {
    ConfinedRoot confined((tree.dir / "named").c_str());
    if (walk) confined.UseComponentWalkForTest();
    for (const Case& c : cases) {
      struct stat st{};
      const int fd = CallNotBlockedByFifo([&] { return confined.OpenFile(c.relative, &st); }, fifo);
      EXPECT_EQ(c.opens, fd >= 0) << c.relative << (walk ? " (walked)" : "");
      if (fd < 0) continue;
      // Zero-filled and longer than the five bytes expected, so the text read is terminated for
      // the string comparison.
      char bytes[8] = {};
      EXPECT_EQ(5, read(fd, bytes, sizeof bytes));
      EXPECT_STREQ("event", bytes);
      EXPECT_EQ(5, st.st_size);
      close(fd);
    }
    const int missing = confined.OpenFile("DATE/TIME/missing.dat");
    // Saved at once, since the checks that follow may change errno.
    const int error = errno;
    EXPECT_EQ(-1, missing);
    EXPECT_EQ(ENOENT, error);
  }
}

// A link to a folder is listed, but as no folder, and cannot itself be listed or entered. LINK
// comes before TIME because entries are sorted by name.
TEST(PlatformConfinedRoot, FoldersListWithoutFollowingLinks) {
  Tree tree;
  for (const bool walk : {false, true}) {
    ConfinedRoot confined(tree.root.c_str());
    if (walk) confined.UseComponentWalkForTest();
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(confined.ListFolder("", &entries));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("DATE", entries[0].name);
    ASSERT_TRUE(confined.ListFolder("DATE", &entries));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("LINK", entries[0].name);
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_TRUE(confined.IsFolder("DATE/TIME"));
    // The first two are refused when opened, as a link and as a regular file; ".." and "/tmp" are
    // refused by their spelling before anything is opened.
    for (const char* refused : {"DATE/LINK", "DATE/TIME/event.dat", "..", "/tmp"}) {
      EXPECT_FALSE(confined.ListFolder(refused, &entries)) << refused;
      // ListFolder clears the vector before it opens, so the two entries of the earlier listing
      // must not survive a failure.
      EXPECT_TRUE(entries.empty());
      EXPECT_FALSE(confined.IsFolder(refused)) << refused;
    }
  }
}

TEST(PlatformConfinedRoot, ARootMadeOrMadeAnewAfterItWasNamedIsFound) {
  TempDir dir;
  const std::string root = dir / "later";
  ConfinedRoot confined(root.c_str());
  // The root does not exist yet. The failed open keeps no descriptor, so the next call tries the
  // path again.
  EXPECT_EQ(-1, confined.OpenFile("a.dat"));
  mkdir(root.c_str(), 0777);
  WriteFile(root + "/a.dat", "a");
  int fd = confined.OpenFile("a.dat");
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // rmdir takes only an empty folder, so the file goes first. The descriptor kept from the earlier
  // open now refers to a removed folder.
  unlink((root + "/a.dat").c_str());
  rmdir(root.c_str());
  mkdir(root.c_str(), 0777);
  WriteFile(root + "/a.dat", "a");
  // The lookup in the removed folder fails with ENOENT; the root then shows no links left, is
  // opened again by path, and the lookup is repeated there.
  fd = confined.OpenFile("a.dat");
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}
