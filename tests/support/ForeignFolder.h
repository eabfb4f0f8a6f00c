// A folder made someone else's for the life of the object: not the running user's to write.
// Run as root, who may write anywhere, its owner is changed to nobody; else its write
// permission is taken away. Put back at destruction, so that the test's folder can be removed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zv::test {

class ForeignFolder {
 public:
  explicit ForeignFolder(const std::string& folder) : m_folder(folder) {
    if (geteuid() == 0) EXPECT_EQ(0, chown(folder.c_str(), 65534, 65534));
    else EXPECT_EQ(0, chmod(folder.c_str(), 0555));
  }
  ~ForeignFolder() {
    if (geteuid() == 0) EXPECT_EQ(0, chown(m_folder.c_str(), 0, 0));
    else EXPECT_EQ(0, chmod(m_folder.c_str(), 0755));
  }
  ForeignFolder(const ForeignFolder&) = delete;
  ForeignFolder& operator=(const ForeignFolder&) = delete;

 private:
  std::string m_folder;
};

}  // namespace zv::test
