#include "platform/KeptFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ConfinedRoot.h"
#include "support/TempDir.h"

using zv::platform::ConfinedRoot;
using zv::platform::KeptFile;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "session/event.dat";

// A root with one session folder and its record file.
struct Tree {
  TempDir dir;
  std::string root = dir / "root";
  std::string folder = root + "/session";
  std::string file = root + "/" + kName;
  ConfinedRoot confined;
  Tree() {
    fs::create_directories(folder);
    EXPECT_TRUE(WriteFile(file, "old records"));
    confined.SetRoot(root.c_str());
  }
  // The file read from offset on as the kept file reads it; "" with errno set on failure.
  std::string Read(KeptFile& kept, int64_t offset = 0) {
    char buffer[64];
    const ssize_t n = kept.Read(confined, kName, buffer, sizeof buffer, offset);
    return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
  }
};

// The descriptors this process holds open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

bool Append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                                      static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  return written;
}

}  // namespace

TEST(KeptFile, ReadsWhatIsAppendedThroughOneDescriptorUntilClosed) {
  Tree t;
  ASSERT_TRUE(t.confined.IsFolder(""));  // the root's own descriptor, kept by the root
  const int before = OpenDescriptors();
  {
    KeptFile kept;
    EXPECT_EQ("old records", t.Read(kept));
    EXPECT_EQ(before + 1, OpenDescriptors());
    ASSERT_TRUE(Append(t.file, " and new ones"));
    EXPECT_EQ(" and new ones", t.Read(kept, 11));
    EXPECT_EQ("", t.Read(kept, 100));  // past the end: nothing, no failure
    EXPECT_EQ(before + 1, OpenDescriptors());
    kept.Close();
    EXPECT_EQ(before, OpenDescriptors());
    EXPECT_EQ("old records and new ones", t.Read(kept));  // opened again after Close
  }
  EXPECT_EQ(before, OpenDescriptors());  // and let go when destroyed
}

// A name that leads to another file than the kept one is read anew, or fails when it leads to
// no file (or to one that is refused): the stale file is never read.
TEST(KeptFile, ReadsAFileReplacedOrMadeAgainAnewNeverTheStaleOne) {
  struct Case {
    const char* name;
    std::function<void(const Tree&)> change;
    int error;  // 0: "new" is read
  };
  const Case cases[] = {
      {"renamed over",
       [](const Tree& t) {
         ASSERT_TRUE(WriteFile(t.file + ".tmp", "new"));
         ASSERT_EQ(0, rename((t.file + ".tmp").c_str(), t.file.c_str()));
       },
       0},
      {"removed and made again",
       [](const Tree& t) {
         ASSERT_EQ(0, unlink(t.file.c_str()));
         ASSERT_TRUE(WriteFile(t.file, "new"));
       },
       0},
      {"its folder removed and made again",
       [](const Tree& t) {
         fs::remove_all(t.folder);
         fs::create_directories(t.folder);
         ASSERT_TRUE(WriteFile(t.file, "new"));
       },
       0},
      {"its folder renamed away and another put in its place",
       [](const Tree& t) {
         fs::rename(t.folder, t.folder + ".old");
         fs::create_directories(t.folder);
         ASSERT_TRUE(WriteFile(t.file, "new"));
       },
       0},
      {"removed", [](const Tree& t) { ASSERT_EQ(0, unlink(t.file.c_str())); }, ENOENT},
      {"a link put in its place",
       [](const Tree& t) {
         ASSERT_TRUE(WriteFile(t.dir / "elsewhere", "secret"));
         ASSERT_EQ(0, unlink(t.file.c_str()));
         ASSERT_EQ(0, symlink((t.dir / "elsewhere").c_str(), t.file.c_str()));
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    KeptFile kept;
    ASSERT_EQ("old records", t.Read(kept));
    c.change(t);
    errno = 0;
    EXPECT_EQ(c.error == 0 ? "new" : "", t.Read(kept));
    if (c.error != 0) {
      EXPECT_EQ(c.error, errno);
    }
  }
}
