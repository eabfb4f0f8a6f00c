#include "platform/FileIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/TempDir.h"

using zv::platform::ReadAt;
using zv::test::TempDir;
using zv::test::WriteFile;

// A read that reaches the end of the file returns what is there; a read that fails returns -1
// with errno set, never a count that looks like the end of the file.
TEST(PlatformFileIO, ReadAtTellsTheEndOfTheFileFromAnError) {
  TempDir dir;
  const std::string file = dir / "records";
  ASSERT_TRUE(WriteFile(file, "abcdef"));
  struct Case {
    const char* name;
    std::string path;
    int flags;
    int64_t offset;
    ssize_t result;
    const char* bytes;  // what was read
    int error;          // errno of a failed read
  } cases[] = {
      {"inside", file, O_RDONLY, 1, 3, "bcd", 0},
      {"up to the end", file, O_RDONLY, 4, 2, "ef", 0},
      {"past the end", file, O_RDONLY, 9, 0, "", 0},
      {"a descriptor for writing", file, O_WRONLY, 0, -1, "", EBADF},
      {"a folder", dir.Path(), O_RDONLY | O_DIRECTORY, 0, -1, "", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open(c.path.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[3] = {};
    errno = 0;
    const ssize_t n = ReadAt(fd, buffer, sizeof buffer, c.offset);
    const int error = errno;
    close(fd);
    EXPECT_EQ(c.result, n);
    if (n >= 0) {
      EXPECT_EQ(c.bytes, std::string(buffer, static_cast<size_t>(n)));
    } else {
      EXPECT_EQ(c.error, error);
    }
  }
}
