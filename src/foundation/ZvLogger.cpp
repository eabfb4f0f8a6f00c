/*
 * Turns a logging call into one finished text line and sends it to the outputs selected in
 * g_flags. Log wraps its arguments for LogV, which runs Init on first use and filters by level; it
 * then hands the raw format and arguments to g_forward, or passes them through vsnprintf,
 * EscapeControls and FormatLine. The settings are plain variables: Init or ForwardTo fills them
 * under g_initMutex and then stores g_initialised, so a reader must load that flag with acquire
 * order before using them. A failed output is not reported to the caller.
 */
#include "foundation/ZvLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/IniProfile.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/XdgFolders.h"

namespace {

using zv::platform::kMaxPath;

// Written only under g_initMutex before g_initialised is published with release order.
std::atomic<int> g_initialised{0};
std::mutex g_initMutex;
int g_level = 0;
// 3 is LOG_TO_FILE | LOG_TO_DEBUGGER. Init offers it as the default when the INI has no FLAGS key.
int g_flags = 3;
char g_file[kMaxPath] = "";
int64_t g_maxSize = CZvLogger::kDefaultMaxSize;
// Serialises the file output, so that a rotation never runs while another line is written.
std::mutex g_fileMutex;
// The hook and the descriptor may change after initialisation and without g_initMutex, hence
// atomics rather than settings published by g_initialised.
std::atomic<CZvLogger::ClockHook> g_clockHook{nullptr};
std::atomic<int> g_consoleFd{STDOUT_FILENO};
// The first copy's LogV when this copy forwards (ForwardTo); set before g_initialised.
CZvLogger::LogVFunction g_forward = nullptr;

const char* KindWord(int kind) {
  switch (kind) {
    case LOG_INFO: return "INFO";
    case LOG_WARNING: return "WARNING";
    case LOG_ERROR: return "ERROR";
    default: return "UNKNOWN";
  }
}

// The log file with ".1" added, the name the full file is kept under; false when too long.
bool RotatedName(char* out) {
  int n = snprintf(out, kMaxPath, "%s.1", g_file);
  return n >= 0 && static_cast<size_t>(n) < kMaxPath;
}

// Appends one line to the log file, opened for this line only. When the line would take the
// file past MAXSIZE (above 0), the file is first renamed to "<file>.1", replacing an older one,
// and a new file is started; a line alone longer than the bound still goes into an empty file.
// Failures are skipped silently.
void AppendToFile(const char* line, size_t length) {
  std::lock_guard<std::mutex> guard(g_fileMutex);
  int fd = open(g_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat st{};
  char rotated[kMaxPath];
  // The comparison is strict, so a file may fill to exactly g_maxSize: with a bound of 100 and 70
  // bytes present, a 30-byte line is appended, and the next line rotates. The st_size test keeps
  // an empty file from being rotated for an overlong line. If fstat, RotatedName or rename fails,
  // the line goes to the file already open.
  if (g_maxSize > 0 && fstat(fd, &st) == 0 && st.st_size > 0 &&
      st.st_size + static_cast<int64_t>(length) > g_maxSize && RotatedName(rotated) &&
      rename(g_file, rotated) == 0) {
    // After the rename fd still refers to the renamed file, so the path must be opened again to
    // start the new one.
    close(fd);
    fd = open(g_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
  }
  [[maybe_unused]] ssize_t written = write(fd, line, length);
  close(fd);
}

}  // namespace

// The length check comes first because the strcpy below relies on it. A bare name counts as lying
// in ".", and "/host" gives an empty folder that is tested as "/". The extension is replaced, so
// "/opt/host.exe" becomes "/opt/host.ini".
bool CZvLogger::HostIniPath(const char* executable, char* out, size_t capacity) {
  if (executable == nullptr || strlen(executable) >= capacity) return false;
  const char* slash = strrchr(executable, '/');
  const std::string folder = slash == nullptr ? "." : std::string(executable, slash);
  if (!zv::platform::FolderWritable(folder.empty() ? "/" : folder)) {
    // Installed read-only (a system folder): keep the settings and the log per user.
    const std::string state = zv::platform::XdgStateFolder("zvreport");
    if (!zv::platform::MakeFolders(state)) return false;
    const std::string ini = state + "/" + (slash == nullptr ? executable : slash + 1);
    if (ini.size() >= capacity) return false;
    strcpy(out, ini.c_str());
  } else {
    strcpy(out, executable);
  }
  return zv::platform::PathRenameExtension(out, capacity, ".ini");
}

// The first load lets initialised callers leave without the mutex; the second, under it, stops a
// thread that waited from reading the INI again. A return of 0 leaves g_initialised unset, so the
// next call tries again.
int CZvLogger::Init(const char* iniPath, const char* defaultLogPath) {
  if (g_initialised.load(std::memory_order_acquire)) return 1;
  std::lock_guard<std::mutex> guard(g_initMutex);
  if (g_initialised.load(std::memory_order_relaxed)) return 1;

  char ini[kMaxPath];
  if (iniPath != nullptr) {
    if (strlen(iniPath) >= sizeof ini) return 0;
    strcpy(ini, iniPath);
  } else {
    char executable[kMaxPath];
    if (!zv::platform::ExecutablePath(executable, sizeof executable)) return 0;
    if (!HostIniPath(executable, ini, sizeof ini)) return 0;
  }

  char defaultLog[kMaxPath] = "";
  if (defaultLogPath != nullptr) {
    // A default log path that is too long leaves defaultLog empty and does not fail Init.
    if (strlen(defaultLogPath) < sizeof defaultLog) strcpy(defaultLog, defaultLogPath);
  } else {
    strcpy(defaultLog, ini);
    if (!zv::platform::PathRenameExtension(defaultLog, sizeof defaultLog, ".log")) defaultLog[0] = 0;
  }

  using zv::platform::IniProfile;
  char text[kMaxPath], current[32];
  // Each current value is passed as text for GetString to return when its key is absent. atoi
  // yields 0 for text that is no number, so such a FLAGS value turns all output off.
  snprintf(current, sizeof current, "%d", g_flags);
  IniProfile::GetString(ini, "LOGGER", "FLAGS", current, text, sizeof text);
  g_flags = atoi(text);
  snprintf(current, sizeof current, "%d", g_level);
  IniProfile::GetString(ini, "LOGGER", "LEVEL", current, text, sizeof text);
  g_level = atoi(text);
  IniProfile::GetString(ini, "LOGGER", "FILE", defaultLog, g_file, sizeof g_file);
  snprintf(current, sizeof current, "%lld", static_cast<long long>(g_maxSize));
  IniProfile::GetString(ini, "LOGGER", "MAXSIZE", current, text, sizeof text);
  g_maxSize = atoll(text);

  snprintf(current, sizeof current, "%d", g_flags);
  IniProfile::WriteString(ini, "LOGGER", "FLAGS", current);
  snprintf(current, sizeof current, "%d", g_level);
  IniProfile::WriteString(ini, "LOGGER", "LEVEL", current);
  IniProfile::WriteString(ini, "LOGGER", "FILE", g_file);
  snprintf(current, sizeof current, "%lld", static_cast<long long>(g_maxSize));
  IniProfile::WriteString(ini, "LOGGER", "MAXSIZE", current);

  g_initialised.store(1, std::memory_order_release);
  return 1;
}

// Overrides any earlier settings and makes later Init calls return before they touch an INI.
// g_file and g_maxSize stay as they are, since LogV hands lines on before it would use them. first
// must not be this copy's own LogV, which would call itself without end.
void CZvLogger::ForwardTo(LogVFunction first, int level, int flags) {
  std::lock_guard<std::mutex> guard(g_initMutex);
  g_forward = first;
  g_level = level;
  g_flags = flags;
  g_initialised.store(1, std::memory_order_release);
}

size_t CZvLogger::EscapeControls(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  static const char kHex[] = "0123456789abcdef";
  size_t n = 0;
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    // Where char is signed, UTF-8 bytes would be negative, pass for controls and index kHex out of
    // range; the unsigned copy prevents this.
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool control = c < 0x20 || c == 0x7F;
    if (n + (control ? 4 : 1) >= capacity) break;  // room for the terminator stays
    if (control) {
      out[n++] = '\\';
      out[n++] = 'x';
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 0xF];
    } else {
      out[n++] = *p;
    }
  }
  out[n] = '\0';
  return n;
}

size_t CZvLogger::FormatLine(char* out, uint32_t threadId, const SYSTEMTIME& t, int kind,
                             const void* object, const char* function, const char* message) {
  int n = snprintf(out, kBufferSize,
                   "%08X [%02d/%02d/%02d %02d:%02d:%02d:%03d] %s %08" PRIXPTR " %s: %s\n",
                   threadId, t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond,
                   t.wMilliseconds, KindWord(kind), reinterpret_cast<uintptr_t>(object),
                   function ? function : "", message ? message : "");
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length the whole line would have had, so a cut line is reported as the
  // 1023 bytes really in out. Its line end is lost with the cut.
  return static_cast<size_t>(n) >= kBufferSize ? kBufferSize - 1 : static_cast<size_t>(n);
}

int CZvLogger::LogV(int level, int kind, const void* object, const char* function,
                    const char* format, va_list args) {
  if (!Init(nullptr)) return 0;
  if (level > g_level || g_flags == 0) return 1;
  // This stands before any formatting because args can be consumed just once, and the receiver
  // needs them unread.
  if (g_forward != nullptr) return g_forward(level, kind, object, function, format, args);

  // The raw message is formatted into line first; the escaped one goes to message, and line
  // is then built from it.
  char line[kBufferSize];
  char message[kBufferSize];
  if (vsnprintf(line, sizeof line, format ? format : "", args) < 0) line[0] = '\0';
  // Escaping can make the text four times as long; what exceeds message is cut here, and
  // FormatLine cuts again once the prefix is added.
  EscapeControls(line, message, sizeof message);

  SYSTEMTIME now;
  uint32_t threadId;
  if (ClockHook hook = g_clockHook.load(std::memory_order_acquire)) {
    hook(&now, &threadId);
  } else {
    now = zv::platform::LocalTime();
    threadId = zv::platform::CurrentThreadId();
  }

  size_t length = FormatLine(line, threadId, now, kind, object, function, message);

  if (g_flags & LOG_TO_FILE) AppendToFile(line, length);
  if (g_flags & LOG_TO_STDOUT) {
    [[maybe_unused]] ssize_t written =
        write(g_consoleFd.load(std::memory_order_relaxed), line, length);
  }
  // The debugger output gets no length and relies on the terminator FormatLine leaves in line.
  if (g_flags & LOG_TO_DEBUGGER) zv::platform::DebugOutput(line);
  return 1;
}

int CZvLogger::Log(int level, int kind, const void* object, const char* function,
                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = LogV(level, kind, object, function, format, args);
  va_end(args);
  return result;
}

// The clock hook and the console descriptor are not reset here; a test that changed them must put
// them back itself.
void CZvLogger::ResetForTest() {
  std::lock_guard<std::mutex> guard(g_initMutex);
  g_initialised.store(0, std::memory_order_release);
  g_level = 0;
  g_flags = 3;
  g_file[0] = '\0';
  g_maxSize = kDefaultMaxSize;
  g_forward = nullptr;
}

void CZvLogger::SetConsoleOutput(int fd) { g_consoleFd.store(fd, std::memory_order_relaxed); }

void CZvLogger::SetClockHookForTest(ClockHook hook) {
  g_clockHook.store(hook, std::memory_order_release);
}

// The getters do not run Init: before it they return the built-in defaults, and an empty file
// name.
int CZvLogger::GetLevel() { return g_level; }
int CZvLogger::GetFlags() { return g_flags; }
const char* CZvLogger::GetFile() { return g_file; }
int64_t CZvLogger::GetMaxSize() { return g_maxSize; }
