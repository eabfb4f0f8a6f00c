// CZvLogger: the library's one diagnostic channel. Process-wide static state only; any thread
// may log at any time. The hot path takes no lock and uses no heap: a call above LEVEL (or
// with FLAGS 0) costs one atomic load and two comparisons; a written line is built in two
// 1024-byte stack buffers and emitted with one write per output. Every call writes exactly one
// line: the control characters of the formatted message (line breaks, tabs, any byte below
// 0x20 and 0x7F) are written as "\xNN", so text from a peer or a file cannot start a line of
// its own. Initialisation reads the
// "LOGGER" section of the INI beside the executable once and writes the keys back; where that
// folder cannot be written, the INI and the log go to the XDG state folder
// ($XDG_STATE_HOME/zvreport) instead. A program with its own place (the command-line tool)
// calls Init with its INI and default log path before anything logs.
// The log file is opened for each line under a file-output mutex (taken only by lines that are
// written to the file), which also covers its rotation: a line that would take the file past
// MAXSIZE bytes first renames it to "<file>.1" (replacing an older one) and starts a new file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "zvreport/PlatformTypes.h"

// Message levels: a message is written when its level is <= LEVEL.
constexpr int LOG_ALWAYS = 0;
constexpr int LOG_TRACE = 4;
constexpr int LOG_DETAIL = 8;
constexpr int LOG_VERBOSE = 12;

// Message kinds.
constexpr int LOG_INFO = 0;
constexpr int LOG_WARNING = 1;
constexpr int LOG_ERROR = 2;

// The code an escaped C++ exception is reported with ("Exception 0x%08X"), as the original
// platform reported it.
constexpr unsigned kCxxExceptionCode = 0xE06D7363u;

// FLAGS bits.
constexpr int LOG_TO_FILE = 1;
constexpr int LOG_TO_DEBUGGER = 2;
constexpr int LOG_TO_STDOUT = 4;

class CZvLogger {
 public:
  static constexpr size_t kBufferSize = 1024;
  // The default size bound of the log file (key "MAXSIZE"; 0 or below: no bound).
  static constexpr int64_t kDefaultMaxSize = 10 * 1024 * 1024;

  // Logs one line; 0 when the logger could not initialise, else 1 (also when filtered out).
  static int Log(int level, int kind, const void* object, const char* function,
                 const char* format, ...) __attribute__((format(printf, 5, 6)));
  static int LogV(int level, int kind, const void* object, const char* function,
                  const char* format, va_list args) __attribute__((format(printf, 5, 0)));

  // Reads the settings from iniPath (null: HostIniPath of the executable) and writes them
  // back; FILE defaults to defaultLog (null: the INI path with ".log"). Returns 1 at once once
  // initialised.
  static int Init(const char* iniPath, const char* defaultLog = nullptr);

  // A second copy of the logger in the process (the dialog plugin carries the core, and with
  // it a logger, of its own) writes nothing itself: it takes the first copy's level and flags
  // and hands each line that passes them to the first copy's LogV, so that the process keeps
  // one log. Called once, before this copy logs; Init then returns 1 at once.
  using LogVFunction = int (*)(int level, int kind, const void* object, const char* function,
                               const char* format, va_list args);
  static void ForwardTo(LogVFunction first, int level, int flags);

  // The INI of a host at `executable`: beside it with ".ini", or, when its folder cannot be
  // written, "<XDG state folder>/zvreport/<name>.ini" (the folders are made). False when no
  // path results.
  static bool HostIniPath(const char* executable, char* out, size_t capacity);

  // The descriptor LOG_TO_STDOUT lines are written to (default 1). A program whose standard
  // output carries data (JSON, a picture) sends them to standard error (2) instead. Set it
  // before other threads log.
  static void SetConsoleOutput(int fd);

  // Copies text into out (capacity bytes, terminated) with every byte below 0x20 and 0x7F
  // written as "\xNN" (two lower-case hex digits); cut before the first character or escape
  // that would not fit whole. Returns the length written.
  static size_t EscapeControls(const char* text, char* out, size_t capacity);

  // Builds one log line into out (kBufferSize bytes); returns its length (at most 1023).
  static size_t FormatLine(char* out, uint32_t threadId, const SYSTEMTIME& time, int kind,
                           const void* object, const char* function, const char* message);

  // For tests: forget the settings so that the next Init reads an INI again, and replace the
  // clock and thread id used for lines (null restores the real ones).
  using ClockHook = void (*)(SYSTEMTIME* time, uint32_t* threadId);
  static void ResetForTest();
  static void SetClockHookForTest(ClockHook hook);

  static int GetLevel();
  static int GetFlags();
  static const char* GetFile();
  static int64_t GetMaxSize();
};
