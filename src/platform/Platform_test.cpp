/*
 * Exercises the path, INI, event, timer, directory and clock helpers through their public calls,
 * against real files, descriptors and threads. Tests that need files build them in a TempDir of
 * their own, so none relies on what another left behind. Event and Timer meet in
 * WaitForAnyReadable, which gives the index of a readable descriptor, or -1 when the timeout
 * passes first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/Event.h"
#include "platform/IniProfile.h"
#include "platform/Path.h"
#include "platform/Timer.h"
#include "support/TempDir.h"

using namespace zv::platform;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

TEST(PlatformPath, AppendRenameAndComponents) {
  // The buffer holds 15 characters and a terminator. "/data/REPORT" takes 12 and fits; a further
  // "/toolong" would make 20, so that append is refused and must leave the text as it was.
  char p[16] = "/data";
  EXPECT_TRUE(PathAppend(p, sizeof p, "REPORT"));
  EXPECT_STREQ("/data/REPORT", p);
  EXPECT_FALSE(PathAppend(p, sizeof p, "toolong"));
  EXPECT_STREQ("/data/REPORT", p);
  // A slash ending the buffer and one starting the appended part become a single separator.
  char q[16] = "dir/";
  EXPECT_TRUE(PathAppend(q, sizeof q, "/x"));
  EXPECT_STREQ("dir/x", q);

  // A dot counts as the start of an extension only inside the last component and not as its first
  // character. So "/a.b/host" and "/app/.hidden" keep their whole text and gain ".ini", while
  // ".exe" is replaced.
  struct Case {
    const char* in;
    const char* out;
  } renames[] = {{"/app/host", "/app/host.ini"},
                 {"/app/host.exe", "/app/host.ini"},
                 {"/a.b/host", "/a.b/host.ini"},
                 {"/app/.hidden", "/app/.hidden.ini"}};
  for (const Case& c : renames) {
    char b[64];
    strcpy(b, c.in);
    EXPECT_TRUE(PathRenameExtension(b, sizeof b, ".ini"));
    EXPECT_STREQ(c.out, b);
  }
  EXPECT_STREQ("data/x", PathSkipRoot("//data/x"));
  EXPECT_STREQ("b\\c", PathFindNextComponent("a\\b\\c"));
  // Without a further component the result is an empty string, not null.
  EXPECT_STREQ("", PathFindNextComponent("a"));
}

TEST(PlatformPath, SafeRelativePaths) {
  // "a..b" passes because two dots are refused only as a whole component.
  for (const char* ok : {"Local", "North\\Local", "a/b", "image00000001/image000.jpg", "a..b"})
    EXPECT_TRUE(IsSafeRelativePath(ok)) << ok;
  // Both kinds of slash separate components here, and a drive prefix is refused even with nothing
  // after it.
  for (const char* bad : {"..", "a\\..\\b", "a/../b", "/etc", "\\etc", "C:\\x", "C:", ".",
                          "a/./b", "x/.."})
    EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
  char out[32];
  ASSERT_TRUE(SitePathToDiskPath("North\\Local", out, sizeof out));
  EXPECT_STREQ("North/Local", out);
}

TEST(PlatformIniProfile, ReadAndWriteBack) {
  TempDir dir;
  std::string ini = dir / "a.ini";
  WriteFile(ini, "# top\n[one]\nKey = value \n\n[Two]\nx=1\n");
  char out[8];
  // Section and key match in any case, and the spaces around key and value are dropped, so the
  // returned length is the 5 of "value".
  EXPECT_EQ(5u, IniProfile::GetString(ini.c_str(), "ONE", "key", "d", out, sizeof out));
  EXPECT_STREQ("value", out);
  IniProfile::GetString(ini.c_str(), "one", "missing", "default!", out, sizeof out);
  EXPECT_STREQ("default", out);  // cut to the buffer
  IniProfile::GetString((dir / "none.ini").c_str(), "one", "key", "d", out, sizeof out);
  EXPECT_STREQ("d", out);

  EXPECT_TRUE(IniProfile::WriteString(ini.c_str(), "one", "KEY", "new"));
  EXPECT_TRUE(IniProfile::WriteString(ini.c_str(), "one", "added", "2"));
  EXPECT_TRUE(IniProfile::WriteString(ini.c_str(), "three", "y", "3"));
  // A replaced key stays on its line but takes the caller's spelling. A new key goes in before the
  // blank line that closes its section, and a new section goes to the end of the file. The other
  // lines keep their text and order.
  EXPECT_EQ("# top\n[one]\nKEY=new\nadded=2\n\n[Two]\nx=1\n[three]\ny=3\n", ReadFile(ini));
}

// Every key line with its number and section; blank lines, comments and headers are not
// listed; a line without '=' comes with no key.
TEST(PlatformIniProfile, ReadLinesNumbersEveryKey) {
  TempDir dir;
  std::string ini = dir / "a.conf";
  WriteFile(ini, "top=1\r\n; note\n\n[serve]\n  port = 3001 \n# x\nno equals\n = v\n[two]\nk=\n");
  std::vector<IniLine> lines;
  ASSERT_TRUE(IniProfile::ReadLines(ini.c_str(), &lines));
  ASSERT_EQ(5u, lines.size());
  const std::vector<std::vector<std::string>> expected = {
      {"1", "", "top", "1"},          {"5", "serve", "port", "3001"},
      {"7", "serve", "", "no equals"}, {"8", "serve", "", "= v"},
      {"10", "two", "k", ""}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(expected[i], (std::vector<std::string>{std::to_string(lines[i].number),
                                                     lines[i].section, lines[i].key,
                                                     lines[i].value}));
  }
  // Cleared first, so that the ENOENT below can only come from this call.
  errno = 0;
  EXPECT_FALSE(IniProfile::ReadLines((dir / "none.conf").c_str(), &lines));
  EXPECT_EQ(ENOENT, errno);
}

TEST(PlatformEvent, ManualAndAutoReset) {
  // The first argument selects manual reset, the second the initial state.
  Event manual(true, false);
  EXPECT_FALSE(manual.IsSet());
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());

  Event automatic(false, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));  // cleared by the wait

  Event other(true, false);
  std::thread setter([&] { other.Set(); });
  // `manual` was reset above, so only index 1 can become readable. `other` stays set once set, so
  // it does not matter whether the thread or the wait gets there first.
  int fds[2] = {manual.Fd(), other.Fd()};
  EXPECT_EQ(1, WaitForAnyReadable(fds, 2, 5000));
  setter.join();
  // A count of 1 leaves `other` out, and a zero timeout only polls.
  EXPECT_EQ(-1, WaitForAnyReadable(fds, 1, 0));
}

TEST(PlatformTimer, NextLocalMidnightIsAMidnightOnTheNextDay) {
  time_t now = time(nullptr);
  // Starting points about three months apart let the test meet both summer and winter time where
  // the local zone has them.
  for (time_t t : {now, now + 86400 * 90, now + 86400 * 180}) {
    time_t next = NextLocalMidnight(t);
    tm a{}, b{};
    localtime_r(&t, &a);
    localtime_r(&next, &b);
    EXPECT_GT(next, t);
    EXPECT_EQ(0, b.tm_hour);
    EXPECT_EQ(0, b.tm_min);
    EXPECT_EQ(0, b.tm_sec);
    // The day on which clocks go back lasts 25 hours, so 24 would be too tight a bound.
    EXPECT_LE(next - t, 25 * 3600);
    EXPECT_NE(a.tm_mday, b.tm_mday);
  }
  Timer timer;
  ASSERT_TRUE(timer.IsValid());
  ASSERT_TRUE(timer.ArmAt(time(nullptr) - 1));  // already due: fires at once
  int fd = timer.Fd();
  EXPECT_EQ(0, WaitForAnyReadable(&fd, 1, 5000));
  timer.Acknowledge();
}

TEST(PlatformDirectory, ListsSortedByName) {
  TempDir dir;
  for (const char* name : {"TIME_10_00_00", "TIME_09_00_00", "b.txt"}) {
    if (name[0] == 'T') std::filesystem::create_directory(dir / name);
    else WriteFile(dir / name, "x");
  }
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(dir.Path().c_str(), &entries));
  ASSERT_EQ(3u, entries.size());
  // Names sort by byte value: 'T' comes before 'b', which puts the file last although it is
  // created last too, and "09" comes before "10".
  EXPECT_EQ("TIME_09_00_00", entries[0].name);
  EXPECT_TRUE(entries[0].isDirectory);
  EXPECT_EQ("b.txt", entries[2].name);
  EXPECT_FALSE(entries[2].isDirectory);
  EXPECT_FALSE(ListDirectory((dir / "missing").c_str(), &entries));
}

TEST(PlatformClock, LocalTimeAndThreadId) {
  SYSTEMTIME t = LocalTime();
  EXPECT_GE(t.wYear, 2024);
  EXPECT_LT(t.wMilliseconds, 1000);
  uint32_t mine = CurrentThreadId();
  uint32_t other = 0;
  // The join makes the write to `other` visible before it is compared. This thread is still alive
  // while the other runs, so the two cannot share an id.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(0u, mine);
  EXPECT_NE(mine, other);
}
