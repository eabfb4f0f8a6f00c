/*
 * Tests the choice of cache folder on temporary directories: an archive of the user's own comes
 * back as given, while another's gets a folder under the cache home, the same for every spelling
 * of its path tried here and different for other archives.
 */
#include "read/SiteCacheFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/EnvGuard.h"
#include "support/ForeignFolder.h"
#include "support/TempDir.h"

using zv::read::SiteCacheFolder;
using zv::test::EnvGuard;
using zv::test::ForeignFolder;
using zv::test::TempDir;

namespace {

namespace fs = std::filesystem;

TEST(SiteCacheFolder, AnArchiveOfOursHoldsTheCachesItself) {
  TempDir dir;
  fs::create_directories(dir / "archive");
  EXPECT_EQ(dir / "archive", SiteCacheFolder(dir / "archive"));
  // Missing, in a folder of ours: it is made there.
  EXPECT_EQ(dir / "new/archive", SiteCacheFolder(dir / "new/archive"));
}

TEST(SiteCacheFolder, AnArchiveNotOursGetsAFolderOfItsOwnInTheCacheHome) {
  TempDir dir;
  for (const char* folder : {"a/archive", "b/archive", "c"}) fs::create_directories(dir / folder);
  fs::create_directory_symlink(dir / "a/archive", dir / "c/link");
  EnvGuard cacheHome("XDG_CACHE_HOME", dir / "cache");
  ForeignFolder a(dir / "a/archive");
  ForeignFolder b(dir / "b");
  const std::string first = SiteCacheFolder(dir / "a/archive");
  // Only the start is compared, since the hash that follows depends on the temporary directory's
  // path.
  EXPECT_EQ(0u, first.find(dir / "cache/zvreport/archive-")) << first;
  // One folder per archive, whatever path names it.
  EXPECT_EQ(first, SiteCacheFolder(dir / "a/../a/archive/"));
  // The link is resolved before the name is made, so both its last component and its hash are
  // those of a/archive.
  EXPECT_EQ(first, SiteCacheFolder(dir / "c/link"));
  EXPECT_NE(first, SiteCacheFolder(dir / "b/archive"));
  EXPECT_NE(first, SiteCacheFolder(dir / "b/archive/missing"));
  {
    EnvGuard noCacheHome("XDG_CACHE_HOME");
    EnvGuard home("HOME", dir / "home");
    EXPECT_EQ(0u, SiteCacheFolder(dir / "a/archive").find(dir / "home/.cache/zvreport/"));
    // Replaces the HOME set just above, so that neither variable gives a cache home.
    EnvGuard noHome("HOME");
    EXPECT_EQ("", SiteCacheFolder(dir / "a/archive"));
  }
}

}  // namespace
