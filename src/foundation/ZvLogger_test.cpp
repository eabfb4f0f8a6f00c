/*
 * Checks the logger from the outside: tests log through the public calls, then compare the bytes
 * that reached a file, a pipe or a forwarding function. The logger's state is process-wide, so a
 * test that wants other settings writes an INI, calls ResetForTest and then Init, in that order,
 * and ends with InitQuietLogger so that later tests don't inherit its paths. Lines compared in
 * full also need ClockGuard, which fixes the time and thread id. The rotation tests build on lines
 * of one constant length, so that sizes can be computed in advance.
 */
#include "foundation/ZvLogger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniProfile.h"
#include "support/EnvGuard.h"
#include "support/LogCapture.h"

using zv::test::EnvGuard;
using zv::test::LogCapture;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

// The third SYSTEMTIME field is the day of the week, so 1 is Monday and 14 the day of the month.
// The prefix comes out as "000006A4 [14/03/2011 09:05:07:042]".
void FixedClock(SYSTEMTIME* t, uint32_t* threadId) {
  *t = SYSTEMTIME{2011, 3, 1, 14, 9, 5, 7, 42};
  *threadId = 0x6A4;
}

// As a destructor, the reset also runs when a failed ASSERT leaves the test early.
struct ClockGuard {
  ClockGuard() { CZvLogger::SetClockHookForTest(FixedClock); }
  ~ClockGuard() { CZvLogger::SetClockHookForTest(nullptr); }
};

// The default "<missing>" tells an absent key from one that is present with an empty value.
std::string IniValue(const std::string& ini, const char* key) {
  char out[260];
  zv::platform::IniProfile::GetString(ini.c_str(), "LOGGER", key, "<missing>", out, sizeof out);
  return out;
}

}  // namespace

// Compares the whole line byte for byte: zero padding, day before month, milliseconds in three
// digits, the object pointer in at least eight. The backslashes in the path are no control
// characters and must pass unescaped.
TEST(ZvLogger, LineMatchesTheDocumentedExample) {
  LogCapture capture;
  ClockGuard clock;
  EXPECT_EQ(1, CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, reinterpret_cast<void*>(0x00A3F2C8),
                              "CZvReportProvider::DoWriteEvent", "Can't open event file <%s>",
                              "C:\\Data\\REPORT\\event.dat"));
  EXPECT_EQ(ReadFile(capture.LogPath()),
            "000006A4 [14/03/2011 09:05:07:042] ERROR 00A3F2C8 "
            "CZvReportProvider::DoWriteEvent: Can't open event file "
            "<C:\\Data\\REPORT\\event.dat>\n");
}

TEST(ZvLogger, KindsNullObjectAndEmptyFormat) {
  LogCapture capture;
  ClockGuard clock;
  CZvLogger::Log(LOG_ALWAYS, LOG_INFO, nullptr, "A::B", "");
  CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, nullptr, "A::B", "w");
  // 3 is none of the LOG_ kinds and takes the default branch of KindWord.
  CZvLogger::Log(LOG_ALWAYS, 3, nullptr, "A::B", "u");
  auto lines = capture.Lines();
  ASSERT_EQ(3u, lines.size());
  // An empty message still leaves the separator, so the line ends in ": " with its trailing space.
  EXPECT_EQ("000006A4 [14/03/2011 09:05:07:042] INFO 00000000 A::B: ", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("] WARNING 00000000 A::B: w"));
  EXPECT_NE(std::string::npos, lines[2].find("] UNKNOWN 00000000 A::B: u"));
}

// With LEVEL 4 the levels 0 and 4 pass, since the bound is inclusive, while 8 and 12 are dropped.
TEST(ZvLogger, LevelFiltersMessages) {
  LogCapture capture(LOG_TRACE);
  CZvLogger::Log(LOG_ALWAYS, LOG_INFO, nullptr, "L::Always", "");
  CZvLogger::Log(LOG_TRACE, LOG_INFO, nullptr, "L::Trace", "");
  CZvLogger::Log(LOG_DETAIL, LOG_INFO, nullptr, "L::Detail", "");
  CZvLogger::Log(LOG_VERBOSE, LOG_INFO, nullptr, "L::Verbose", "");
  EXPECT_EQ(2u, capture.Lines().size());
  EXPECT_TRUE(capture.Contains("L::Always"));
  EXPECT_TRUE(capture.Contains("L::Trace"));
}

TEST(ZvLogger, FlagsZeroWritesNothingButSucceeds) {
  LogCapture capture(LOG_VERBOSE, 0);
  // The result is 1 because filtering is no failure; 0 is kept for a logger that could not
  // initialise.
  EXPECT_EQ(1, CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "F::Zero", "x"));
  EXPECT_TRUE(ReadFile(capture.LogPath()).empty());
}

TEST(ZvLogger, LongMessagesAndLinesAreCutAt1023) {
  LogCapture capture;
  std::string longText(2000, 'x');
  // The 2000 characters are first cut to 1023 as a message; the prefix then pushes the line over
  // the buffer again, so it is cut a second time and its end is still an 'x'.
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "C::Cut", "%s", longText.c_str());
  std::string written = ReadFile(capture.LogPath());
  EXPECT_EQ(1023u, written.size());
  EXPECT_EQ('x', written.back());  // cut lines have no line end

  char line[CZvLogger::kBufferSize];
  SYSTEMTIME t{};
  EXPECT_EQ(1023u, CZvLogger::FormatLine(line, 1, t, 0, nullptr, "F", longText.c_str()));
}

// The table covers both sides of each limit: 0x1f and 0x7f are escaped, while their neighbours
// space (0x20) and '~' (0x7e) stay.
TEST(ZvLogger, ControlCharactersAreEscapedSoEveryMessageStaysOneLine) {
  const struct {
    const char* text;
    const char* escaped;
  } table[] = {
      {"plain <text>", "plain <text>"},
      {"a\nb", "a\\x0ab"},
      {"\r\n", "\\x0d\\x0a"},
      {"tab\there", "tab\\x09here"},
      {"\x01\x1b\x1f\x7f", "\\x01\\x1b\\x1f\\x7f"},
      {" ~\\\xc3\xa9", " ~\\\xc3\xa9"},  // printable, a backslash and UTF-8 stay as they are
  };
  for (const auto& c : table) {
    char out[64];
    EXPECT_EQ(strlen(c.escaped), CZvLogger::EscapeControls(c.text, out, sizeof out)) << c.text;
    EXPECT_STREQ(c.escaped, out);
  }
  // Cut before what does not fit whole, the terminator always in.
  char small[8];
  // With 8 bytes, "abcd" leaves 4; the escape needs 4 plus the terminator, so it is dropped whole
  // and 4 is returned. One letter fewer, as in the next call, and the escape just fits: 3 + 4 = 7.
  EXPECT_EQ(4u, CZvLogger::EscapeControls("abcd\nef", small, sizeof small));
  EXPECT_STREQ("abcd", small);
  EXPECT_EQ(7u, CZvLogger::EscapeControls("abc\ndefgh", small, sizeof small));
  EXPECT_STREQ("abc\\x0a", small);

  LogCapture capture;
  ClockGuard clock;
  // The text after the line break looks like a complete log line of its own. It must end up inside
  // the message of the one real line.
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "E::Path", "Path <%s>",
                 "x\n000006A4 [14/03/2011 09:05:07:042] ERROR 00000000 Forged::Line: text");
  EXPECT_EQ(ReadFile(capture.LogPath()),
            "000006A4 [14/03/2011 09:05:07:042] ERROR 00000000 E::Path: Path <x\\x0a000006A4 "
            "[14/03/2011 09:05:07:042] ERROR 00000000 Forged::Line: text>\n");
}

TEST(ZvLogger, AMessageOfLineBreaksStaysWithinTheLineBound) {
  LogCapture capture;
  // Each break grows to four characters, so 600 would need 2400. EscapeControls stops after 255
  // escapes (1020 characters), and the prefix then takes the line past 1023, which also cuts its
  // own line end.
  const std::string breaks(600, '\n');
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "E::Breaks", "%s", breaks.c_str());
  const std::string written = ReadFile(capture.LogPath());
  EXPECT_EQ(1023u, written.size());
  EXPECT_EQ(std::string::npos, written.find_first_of("\r\n"));
}

TEST(ZvLogger, MissingIniIsCreatedWithDefaults) {
  TempDir dir;
  std::string ini = dir / "host.ini";
  // Without the reset Init would return 1 at once and never look at this INI.
  CZvLogger::ResetForTest();
  ASSERT_EQ(1, CZvLogger::Init(ini.c_str()));
  EXPECT_EQ("3", IniValue(ini, "FLAGS"));
  EXPECT_EQ("0", IniValue(ini, "LEVEL"));
  EXPECT_EQ(dir / "host.log", IniValue(ini, "FILE"));
  // 10 * 1024 * 1024, the value of kDefaultMaxSize.
  EXPECT_EQ("10485760", IniValue(ini, "MAXSIZE"));
  zv::test::InitQuietLogger();
}

// The INI belongs to the host as well, so the write-back may touch just the LOGGER keys. LEVEL
// keeps its 8, and the absent FLAGS key is added with the default 3.
TEST(ZvLogger, WriteBackKeepsOtherSectionsAndComments) {
  TempDir dir;
  std::string ini = dir / "host.ini";
  WriteFile(ini, "; host settings\n[HOST]\nName=station\n\n[LOGGER]\nLEVEL=8\n");
  CZvLogger::ResetForTest();
  ASSERT_EQ(1, CZvLogger::Init(ini.c_str()));
  EXPECT_EQ(8, CZvLogger::GetLevel());
  std::string text = ReadFile(ini);
  EXPECT_NE(std::string::npos, text.find("; host settings\n[HOST]\nName=station\n"));
  EXPECT_EQ("8", IniValue(ini, "LEVEL"));
  EXPECT_EQ("3", IniValue(ini, "FLAGS"));
  zv::test::InitQuietLogger();
}

TEST(ZvLogger, UnwritableLogFileIsSkippedSilently) {
  TempDir dir;
  std::string ini = dir / "host.ini";
  // O_CREAT makes a file but not its folders, so open fails for this path. Log must return 1 all
  // the same.
  WriteFile(ini, "[LOGGER]\nFLAGS=1\nFILE=" + (dir / "missing/dir/host.log") + "\n");
  CZvLogger::ResetForTest();
  CZvLogger::Init(ini.c_str());
  EXPECT_EQ(1, CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "X::Y", "lost"));
  zv::test::InitQuietLogger();
}

namespace {

// Points the logger at dir/host.log with a size bound of maxSize bytes (from the INI), errors
// only, file output only. Restores the quiet test setup when it goes.
struct BoundedLog {
  explicit BoundedLog(long long maxSize) {
    ini = dir / "host.ini";
    log = dir / "host.log";
    WriteFile(ini, "[LOGGER]\nFLAGS=1\nLEVEL=0\nFILE=" + log + "\nMAXSIZE=" +
                       std::to_string(maxSize) + "\n");
    CZvLogger::ResetForTest();
    CZvLogger::Init(ini.c_str());
  }
  // This body runs before the member dir is destroyed, so the logger has left the log path by
  // then.
  ~BoundedLog() { zv::test::InitQuietLogger(); }
  // Splits at line breaks and drops them, so "a\nb\n" gives "a" and "b" with no empty entry at the
  // end. Callers add 1 to a line's size when they compare it with LineLength.
  std::vector<std::string> Lines(const std::string& path) const {
    std::vector<std::string> lines;
    std::string text = ReadFile(path);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) {
        lines.push_back(text.substr(at));  // a torn last line
        break;
      }
      lines.push_back(text.substr(at, end - at));
    }
    return lines;
  }
  TempDir dir;
  std::string ini;
  std::string log;
};

// The length of a line with the fixed-width message of the rotation tests.
size_t LineLength() {
  // Thread id 0 and a null object give the same length as real ones, since "%08X" pads any 32-bit
  // id to eight digits and the tests log with a null object.
  char line[CZvLogger::kBufferSize];
  SYSTEMTIME t{2011, 3, 1, 14, 9, 5, 7, 42};  // every field has a fixed width in this century
  return CZvLogger::FormatLine(line, 0, t, LOG_INFO, nullptr, "R::Line", "t0 n00000");
}

}  // namespace

TEST(ZvLogger, RotatesAtTheSizeBoundReplacingTheOlderFile) {
  const size_t length = LineLength();
  BoundedLog bounded(static_cast<long long>(3 * length + 1));
  EXPECT_EQ(static_cast<int64_t>(3 * length + 1), CZvLogger::GetMaxSize());
  EXPECT_EQ(std::to_string(3 * length + 1), IniValue(bounded.ini, "MAXSIZE"));
  // Per line written: the lines in the file and in "<file>.1" afterwards.
  struct Step {
    int line;
    std::vector<int> current;
    std::vector<int> older;
  } steps[] = {
      {0, {0}, {}},          {1, {0, 1}, {}},       {2, {0, 1, 2}, {}},
      {3, {3}, {0, 1, 2}},   {4, {3, 4}, {0, 1, 2}}, {5, {3, 4, 5}, {0, 1, 2}},
      {6, {6}, {3, 4, 5}},
  };
  auto numbers = [&](const std::string& path) {
    std::vector<int> out;
    for (const std::string& line : bounded.Lines(path)) {
      EXPECT_EQ(length, line.size() + 1);
      // Reads the number behind " n", so "t0 n00003" gives 3.
      out.push_back(std::stoi(line.substr(line.find(" n") + 2)));
    }
    return out;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    CZvLogger::Log(LOG_ALWAYS, LOG_INFO, nullptr, "R::Line", "t0 n%05d", step.line);
    EXPECT_EQ(step.current, numbers(bounded.log));
    EXPECT_EQ(step.older, numbers(bounded.log + ".1"));
  }
}

// Many threads logging across a rotation: every line lands whole in the file or in "<file>.1",
// and each file stays within the bound.
TEST(ZvLoggerThreads, RotationUnderManyWritersLosesNoLineAndTearsNone) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 250;
  const size_t length = LineLength();
  // Room for 600 of the 1000 lines: exactly one rotation, after which both files hold lines.
  const long long bound = static_cast<long long>(600 * length);
  BoundedLog bounded(bound);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. One digit for t
    // and five for n keep each line at LineLength.
    writers.emplace_back([t] {
      for (int n = 0; n < kLinesEach; ++n)
        CZvLogger::Log(LOG_ALWAYS, LOG_INFO, nullptr, "R::Line", "t%d n%05d", t, n);
    });
  }
  for (std::thread& w : writers) w.join();

  // 600 lines fill the file to exactly the bound, which is still allowed. The 601st rotates it,
  // and the remaining 400 fit in the new file.
  EXPECT_EQ(600 * length, std::filesystem::file_size(bounded.log + ".1"));
  EXPECT_EQ(400 * length, std::filesystem::file_size(bounded.log));
  std::set<std::pair<int, int>> seen;
  for (const std::string& path : {bounded.log + ".1", bounded.log}) {
    for (const std::string& line : bounded.Lines(path)) {
      ASSERT_EQ(length, line.size() + 1) << line;
      int t = -1, n = -1;
      size_t at = line.find("R::Line: t");
      ASSERT_NE(std::string::npos, at) << line;
      ASSERT_EQ(2, sscanf(line.c_str() + at, "R::Line: t%d n%d", &t, &n)) << line;
      // insert reports false for a pair already seen, so a line written twice fails here. Together
      // with the final count of 1000 distinct pairs this shows that none is missing.
      EXPECT_TRUE(seen.insert({t, n}).second) << line;
    }
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLinesEach), seen.size());
}

TEST(ZvLogger, HostIniLiesBesideTheExecutableElseInTheStateFolder) {
  TempDir dir;
  WriteFile(dir / "file", "not a folder");
  std::filesystem::create_directories(dir / "bin");
  // Both variables point into dir, so that neither the state folder nor its fallback below HOME
  // lands in the real home of whoever runs the test.
  EnvGuard state("XDG_STATE_HOME", dir / "state");
  EnvGuard home("HOME", dir / "home");
  struct Case {
    std::string executable, ini;
  } cases[] = {
      {dir / "bin/host", dir / "bin/host.ini"},
      {dir / "bin/host.exe", dir / "bin/host.ini"},
      {"/nonexistent-zv/bin/host", dir / "state/zvreport/host.ini"},  // a folder not there
      {dir / "file/host", dir / "state/zvreport/host.ini"},           // a file in its place
  };
  for (const Case& c : cases) {
    char out[260] = "";
    ASSERT_TRUE(CZvLogger::HostIniPath(c.executable.c_str(), out, sizeof out)) << c.executable;
    EXPECT_EQ(c.ini, out) << c.executable;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "state/zvreport"));

  // A relative XDG_STATE_HOME is ignored for the home's own state folder.
  EnvGuard relative("XDG_STATE_HOME", "relative");
  char out[260] = "";
  ASSERT_TRUE(CZvLogger::HostIniPath("/nonexistent-zv/host", out, sizeof out));
  EXPECT_EQ(dir / "home/.local/state/zvreport/host.ini", out);
}

// The folder dir/state is never created: Init records the path without opening the log, so this
// must succeed.
TEST(ZvLogger, InitTakesTheDefaultLogPathGiven) {
  TempDir dir;
  std::string ini = dir / "config/tool.ini";
  std::filesystem::create_directories(dir / "config");
  const std::string log = dir / "state/tool.log";
  CZvLogger::ResetForTest();
  ASSERT_EQ(1, CZvLogger::Init(ini.c_str(), log.c_str()));
  EXPECT_EQ(log, IniValue(ini, "FILE"));
  EXPECT_EQ(log, CZvLogger::GetFile());
  zv::test::InitQuietLogger();
}

TEST(ZvLogger, ConsoleLinesGoToTheDescriptorGiven) {
  TempDir dir;
  std::string ini = dir / "host.ini";
  WriteFile(ini, "[LOGGER]\nFLAGS=4\nLEVEL=0\n");
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  CZvLogger::ResetForTest();
  CZvLogger::Init(ini.c_str());
  CZvLogger::SetConsoleOutput(pipeFds[1]);
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "X::Y", "to the console");
  // ResetForTest leaves the descriptor alone, so it is put back by hand before the pipe is closed.
  CZvLogger::SetConsoleOutput(STDOUT_FILENO);
  // With the write end closed, read returns 0 if nothing was logged, where it would otherwise wait
  // forever.
  close(pipeFds[1]);
  char text[CZvLogger::kBufferSize] = "";
  const ssize_t n = read(pipeFds[0], text, sizeof text - 1);
  close(pipeFds[0]);
  ASSERT_GT(n, 0);
  EXPECT_NE(nullptr, strstr(text, "X::Y: to the console"));
  zv::test::InitQuietLogger();
}

namespace {
// Filled by Collect, which has to be a plain function to match LogVFunction and so cannot capture
// a local vector.
std::vector<std::string> g_forwarded;
int Collect(int level, int kind, const void*, const char* function, const char* format,
            va_list args) {
  char text[256];
  // Formatting here shows that the format and its arguments arrive untouched, not as a finished
  // line.
  vsnprintf(text, sizeof text, format, args);
  g_forwarded.push_back(std::to_string(level) + " " + std::to_string(kind) + " " + function +
                        ": " + text);
  return 1;
}
}  // namespace

// A forwarding copy filters by the level it was given and writes nothing of its own.
TEST(ZvLogger, AForwardingCopyHandsOnTheLinesItsLevelPasses) {
  LogCapture capture(LOG_VERBOSE);
  CZvLogger::ResetForTest();
  g_forwarded.clear();
  CZvLogger::ForwardTo(Collect, LOG_TRACE, LOG_TO_FILE);
  EXPECT_EQ(1, CZvLogger::Init(nullptr));
  EXPECT_EQ(1, CZvLogger::Log(LOG_TRACE, LOG_ERROR, nullptr, "F::Passes", "n=%d", 7));
  EXPECT_EQ(1, CZvLogger::Log(LOG_DETAIL, LOG_INFO, nullptr, "F::Filtered", "x"));
  // 4 is LOG_TRACE and 2 is LOG_ERROR. The LOG_DETAIL line, level 8, was stopped before it reached
  // Collect.
  EXPECT_EQ(std::vector<std::string>{"4 2 F::Passes: n=7"}, g_forwarded);
  EXPECT_EQ(LOG_TRACE, CZvLogger::GetLevel());
  // LOG_TO_FILE is set in the forwarded flags, yet nothing is written, because LogV returns with
  // the result of g_forward before any output.
  EXPECT_TRUE(ReadFile(capture.LogPath()).empty());
  // Clears g_forward; neither Init nor the destructors here would, and later lines would still go
  // to Collect.
  CZvLogger::ResetForTest();
}
