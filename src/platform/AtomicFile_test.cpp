#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FileFault.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

using zv::platform::AtomicFile;
using zv::test::FileSizeLimit;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  AtomicFile file;
  return file.Open(path.c_str()) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace

// A new file, a file replaced, and a file replaced through a link to it: each ends up holding
// the new bytes whole, with the mode of a new file, and nothing else is left in the folder.
TEST(PlatformAtomicFile, ReplacesFilesWholeAndThroughLinks) {
  TempDir dir;
  const mode_t mask = umask(022);
  ASSERT_TRUE(WriteFile(dir / "old.jpg", std::string(5000, 'o')));
  chmod((dir / "old.jpg").c_str(), 0600);
  ASSERT_TRUE(WriteFile(dir / "target.jpg", "target"));
  fs::create_symlink("target.jpg", dir / "link.jpg");
  for (const char* name : {"new.jpg", "old.jpg", "link.jpg"}) {
    ASSERT_TRUE(WriteWhole(dir / name, std::string("bytes of ") + name)) << name;
    EXPECT_EQ(std::string("bytes of ") + name, ReadFile(dir / name));
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
  EXPECT_EQ("bytes of link.jpg", ReadFile(dir / "target.jpg"));
  struct stat st{};
  ASSERT_EQ(0, stat((dir / "old.jpg").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  umask(mask);
  EXPECT_EQ((std::vector<std::string>{"link.jpg", "new.jpg", "old.jpg", "target.jpg"}),
            Names(dir.Path()));

  AtomicFile folder;
  EXPECT_FALSE(folder.Open(dir.Path().c_str()));
  EXPECT_EQ(EISDIR, errno);
}

// A write that fails (the file size limit), or is not committed, leaves the earlier file as it
// was and no temporary file behind; errno says why.
TEST(PlatformAtomicFile, AFailedWriteLeavesTheEarlierFileAndNothingElse) {
  TempDir dir;
  const std::string path = dir / "picture.jpg";
  ASSERT_TRUE(WriteFile(path, "earlier"));
  {
    FileSizeLimit full(1000);
    AtomicFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    const std::string big(5000, 'b');
    EXPECT_FALSE(file.Write(big.data(), big.size()));
    EXPECT_EQ(EFBIG, errno);
  }
  {
    AtomicFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    ASSERT_TRUE(file.Write("new", 3));
  }
  EXPECT_EQ("earlier", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"picture.jpg"}, Names(dir.Path()));
}

// A write, a sync or a rename that fails ends the write with the earlier file as it was and
// no temporary file behind, in both ways of opening; a sync of the folder that fails after the
// rename reports the failure with the new file in place. A link in the name's place is
// followed by Open and replaced by OpenReplacing.
TEST(PlatformAtomicFile, FaultsOfTheFileLayerLeaveTheEarlierFile) {
  using zv::platform::FileOp;
  struct Case {
    FileOp op;
    const char* on;  // the path the fault looks for
    const char* after;
  } cases[] = {
      {FileOp::kWrite, "picture.jpg", "earlier"},
      {FileOp::kSync, "picture.jpg", "earlier"},
      {FileOp::kRename, "picture.jpg", "earlier"},
      {FileOp::kSync, "", "new"},  // any sync: the folder's comes after the rename
  };
  for (bool replacing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + c.on + (replacing ? " replacing" : ""));
      TempDir dir;
      const std::string path = dir / "picture.jpg";
      ASSERT_TRUE(WriteFile(path, "earlier"));
      int failed = 0;
      {
        zv::test::FileFault fault([&](FileOp op, const char* seen) {
          // The folder's sync: only once the file's own one has gone by.
          const bool folder = strstr(seen, "picture.jpg") == nullptr;
          if (op != c.op || (c.on[0] != '\0') == folder) return 0;
          return ++failed, EIO;
        });
        AtomicFile file;
        ASSERT_TRUE(replacing ? file.OpenReplacing(path.c_str()) : file.Open(path.c_str()));
        EXPECT_FALSE(file.Write("new", 3) && file.Commit());
        EXPECT_EQ(EIO, errno);
      }
      EXPECT_EQ(1, failed);
      EXPECT_EQ(c.after, ReadFile(path));
      EXPECT_EQ(std::vector<std::string>{"picture.jpg"}, Names(dir.Path()));
      EXPECT_TRUE(AtomicFile::WriteFile(path.c_str(), "whole", 5, replacing));
      EXPECT_EQ("whole", ReadFile(path));
    }
  }
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "target", "earlier"));
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_TRUE(AtomicFile::WriteFile((dir / "link").c_str(), "followed", 8));
  EXPECT_EQ("followed", ReadFile(dir / "target"));
  ASSERT_TRUE(AtomicFile::WriteFile((dir / "link").c_str(), "replaced", 8, true));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ("followed", ReadFile(dir / "target"));
  EXPECT_EQ("replaced", ReadFile(dir / "link"));
}

// A FIFO and devices are written in place; a device whose write fails stays where it was.
TEST(PlatformAtomicFile, FifosAndDevicesAreWrittenInPlaceAndNeverRemoved) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(WriteWhole(fifo, "through"));
  char got[16] = {};
  EXPECT_EQ(7, read(reader, got, sizeof got));
  EXPECT_STREQ("through", got);
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));

  EXPECT_TRUE(WriteWhole("/dev/null", "nothing"));
  if (geteuid() != 0) GTEST_SKIP() << "a device node of its own needs root";
  const std::string full = dir / "full";
  ASSERT_EQ(0, mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)));  // as /dev/full
  {
    AtomicFile file;
    ASSERT_TRUE(file.Open(full.c_str()));
    EXPECT_TRUE(file.InPlace());
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(ENOSPC, errno);
  }
  EXPECT_TRUE(fs::is_character_file(full));
  EXPECT_EQ((std::vector<std::string>{"fifo", "full"}), Names(dir.Path()));
}
