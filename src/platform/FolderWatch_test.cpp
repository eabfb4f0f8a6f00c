// FolderWatch: a change in a folder watched wakes the wait (a file made, a file written), one
// in a folder not watched (a subfolder) does not; a wake from another thread does; a folder
// that does not exist cannot be watched.
#include "platform/FolderWatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/TempDir.h"

namespace {

using zv::platform::FolderWatch;
using zv::test::TempDir;

constexpr int kLongMs = 20000;  // a wait that ends on a change long before

TEST(FolderWatchThreads, WakesOnChangesOfFoldersWatchedAndOnWake) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  FolderWatch watch;
  ASSERT_TRUE(watch.IsValid());
  ASSERT_TRUE(watch.Add(dir.Path()));
  EXPECT_FALSE(watch.Wait(0));  // nothing yet

  std::ofstream(dir / "event.dat") << "x";
  EXPECT_TRUE(watch.Wait(kLongMs));
  EXPECT_FALSE(watch.Wait(0));  // the changes were read

  std::ofstream(dir / "event.dat", std::ios::app) << "y";  // a record appended
  EXPECT_TRUE(watch.Wait(kLongMs));
  EXPECT_FALSE(watch.Wait(0));

  std::ofstream(dir / "sub/inside") << "z";  // below, not watched
  EXPECT_FALSE(watch.Wait(0));
  ASSERT_TRUE(watch.Add(dir / "sub"));
  ASSERT_TRUE(watch.Add(dir / "sub"));  // twice: harmless
  std::ofstream(dir / "sub/inside", std::ios::app) << "z";
  EXPECT_TRUE(watch.Wait(kLongMs));

  watch.ForgetAll();
  std::ofstream(dir / "event.dat", std::ios::app) << "w";
  EXPECT_FALSE(watch.Wait(0));

  std::thread waker([&watch] { watch.Wake(); });
  EXPECT_TRUE(watch.Wait(kLongMs));
  waker.join();

  EXPECT_FALSE(watch.Add(dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
