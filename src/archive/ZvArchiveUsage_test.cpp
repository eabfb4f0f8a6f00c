#include "archive/ZvArchiveUsage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/DiskSpace.h"
#include "support/TempDir.h"

using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

long long Du(const std::string& path) { return zv::platform::DiskUsage(path.c_str()); }

void MakeSession(const std::string& folder, size_t bytes) {
  fs::create_directories(folder);
  ASSERT_TRUE(WriteFile(folder + "/event.dat", std::string(bytes, 'e')));
}

// Appends to a file without touching the folders above it.
void Grow(const std::string& file, size_t bytes) {
  std::ofstream(file, std::ios::app) << std::string(bytes, 'g');
}

// Two local dates and two dates of one cache:
//   DATE_11_03_10/TIME_09_00_00, DATE_11_03_14/TIME_09_00_00 (the newest local date),
//   North/Local/DATE_11_03_10/TIME_07_00_00, North/Local/DATE_11_03_12/TIME_07_00_00 (newest).
struct Tree {
  TempDir dir;
  std::string root = dir / "archive";
  std::string oldLocal = root + "/DATE_11_03_10";
  std::string newLocal = root + "/DATE_11_03_14";
  std::string oldCache = root + "/North/Local/DATE_11_03_10";
  std::string newCache = root + "/North/Local/DATE_11_03_12";

  Tree() {
    MakeSession(oldLocal + "/TIME_09_00_00", 40000);
    MakeSession(newLocal + "/TIME_09_00_00", 40000);
    MakeSession(oldCache + "/TIME_07_00_00", 40000);
    MakeSession(newCache + "/TIME_07_00_00", 40000);
  }
  long long Local() const { return Du(oldLocal) + Du(newLocal); }
  long long Cache() const { return Du(oldCache) + Du(newCache); }
};

}  // namespace

TEST(ArchiveUsage, SplitsTheLocalArchiveFromTheCaches) {
  Tree tree;
  CZvArchiveUsage usage(tree.root);
  const CZvArchiveUsage::Usage first = usage.Measure();
  EXPECT_EQ(first.archiveBytes, tree.Local());
  EXPECT_EQ(first.cacheBytes, tree.Cache());
  EXPECT_GT(first.archiveBytes, 80000);

  CZvArchiveUsage missing(tree.dir / "none");
  EXPECT_EQ(missing.Measure().archiveBytes, 0);
  EXPECT_EQ(missing.Measure().cacheBytes, 0);
}

// An older date is measured once and remembered until a session comes or goes in it; the
// newest dates are measured every time; a date deleted is forgotten.
TEST(ArchiveUsage, MeasuresAgainOnlyWhatMayHaveChanged) {
  Tree tree;
  CZvArchiveUsage usage(tree.root);
  const long long oldLocal = Du(tree.oldLocal);
  const long long oldCache = Du(tree.oldCache);
  usage.Measure();

  // Grown behind the date folders' backs: the older dates keep their remembered sizes, the
  // newest are measured again.
  Grow(tree.oldLocal + "/TIME_09_00_00/event.dat", 200000);
  Grow(tree.oldCache + "/TIME_07_00_00/event.dat", 200000);
  Grow(tree.newLocal + "/TIME_09_00_00/event.dat", 100000);
  Grow(tree.newCache + "/TIME_07_00_00/event.dat", 100000);
  CZvArchiveUsage::Usage now = usage.Measure();
  EXPECT_EQ(now.archiveBytes, oldLocal + Du(tree.newLocal));
  EXPECT_EQ(now.cacheBytes, oldCache + Du(tree.newCache));
  EXPECT_GT(Du(tree.oldLocal), oldLocal);

  // A session added to an older date (its folder changed) has it measured again, whole.
  MakeSession(tree.oldLocal + "/TIME_10_00_00", 40000);
  MakeSession(tree.oldCache + "/TIME_08_00_00", 40000);
  now = usage.Measure();
  EXPECT_EQ(now.archiveBytes, tree.Local());
  EXPECT_EQ(now.cacheBytes, tree.Cache());

  // A date deleted no longer counts.
  fs::remove_all(tree.oldLocal);
  fs::remove_all(tree.oldCache);
  now = usage.Measure();
  EXPECT_EQ(now.archiveBytes, Du(tree.newLocal));
  EXPECT_EQ(now.cacheBytes, Du(tree.newCache));
}
