#include "foundation/ZvLogger.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/IniProfile.h"
#include "support/LogCapture.h"

using zv::test::LogCapture;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

void FixedClock(SYSTEMTIME* t, uint32_t* threadId) {
  *t = SYSTEMTIME{2011, 3, 1, 14, 9, 5, 7, 42};
  *threadId = 0x6A4;
}

struct ClockGuard {
  ClockGuard() { CZvLogger::SetClockHookForTest(FixedClock); }
  ~ClockGuard() { CZvLogger::SetClockHookForTest(nullptr); }
};

std::string IniValue(const std::string& ini, const char* key) {
  char out[260];
  zv::platform::IniProfile::GetString(ini.c_str(), "LOGGER", key, "<missing>", out, sizeof out);
  return out;
}

}  // namespace

TEST(ZvLogger, LineMatchesTheDocumentedExample) {
  LogCapture capture;
  ClockGuard clock;
  EXPECT_EQ(1, CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, reinterpret_cast<void*>(0x00A3F2C8),
                              "CZvReportProvider::DoWriteEvent", "Can't open event file <%s>",
                              "C:\\Data\\REPORT\\event.dat"));
  EXPECT_EQ(ReadFile(capture.LogPath()),
            "000006A4 [14/03/2011 09:05:07:042] ERROR 00A3F2C8 "
            "CZvReportProvider::DoWriteEvent: Can't open event file "
            "<C:\\Data\\REPORT\\event.dat>\r\n");
}

TEST(ZvLogger, KindsNullObjectAndEmptyFormat) {
  LogCapture capture;
  ClockGuard clock;
  CZvLogger::Log(LOG_ALWAYS, LOG_INFO, nullptr, "A::B", "");
  CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, nullptr, "A::B", "w");
  CZvLogger::Log(LOG_ALWAYS, 3, nullptr, "A::B", "u");
  auto lines = capture.Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("000006A4 [14/03/2011 09:05:07:042] INFO 00000000 A::B: ", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("] WARNING 00000000 A::B: w"));
  EXPECT_NE(std::string::npos, lines[2].find("] UNKNOWN 00000000 A::B: u"));
}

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
  EXPECT_EQ(1, CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "F::Zero", "x"));
  EXPECT_TRUE(ReadFile(capture.LogPath()).empty());
}

TEST(ZvLogger, LongMessagesAndLinesAreCutAt1023) {
  LogCapture capture;
  std::string longText(2000, 'x');
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "C::Cut", "%s", longText.c_str());
  std::string written = ReadFile(capture.LogPath());
  EXPECT_EQ(1023u, written.size());
  EXPECT_EQ('x', written.back());  // cut lines have no line end

  char line[CZvLogger::kBufferSize];
  SYSTEMTIME t{};
  EXPECT_EQ(1023u, CZvLogger::FormatLine(line, 1, t, 0, nullptr, "F", longText.c_str()));
}

TEST(ZvLogger, MissingIniIsCreatedWithDefaults) {
  TempDir dir;
  std::string ini = dir / "host.ini";
  CZvLogger::ResetForTest();
  ASSERT_EQ(1, CZvLogger::Init(ini.c_str()));
  EXPECT_EQ("3", IniValue(ini, "FLAGS"));
  EXPECT_EQ("0", IniValue(ini, "LEVEL"));
  EXPECT_EQ(dir / "host.log", IniValue(ini, "FILE"));
  zv::test::InitQuietLogger();
}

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
  WriteFile(ini, "[LOGGER]\nFLAGS=1\nFILE=" + (dir / "missing/dir/host.log") + "\n");
  CZvLogger::ResetForTest();
  CZvLogger::Init(ini.c_str());
  EXPECT_EQ(1, CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, nullptr, "X::Y", "lost"));
  zv::test::InitQuietLogger();
}
