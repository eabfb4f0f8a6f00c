#include "WindowedCommands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "SiteArgs.h"
#include "format/ReportFormat.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace zv::tool {
namespace {

constexpr const char* kNotInstalled =
    "the report browser is not installed (install the zvreport-browser package)";

// The browser's path, from the tool's own; empty when that is not known.
std::string BrowserPath() {
  char self[zv::platform::kMaxPath];
  if (!zv::platform::ExecutablePath(self, sizeof self)) return "";
  std::string path = self;
  return path.substr(0, path.rfind('/') + 1) + ZV_BROWSER_FROM_TOOL "/zvreport-browser";
}

}  // namespace

void AddBrowseOptions(CLI::App* command, BrowseOptions* options) {
  command->add_option("--archive", options->archive, "The station's archive folder")
      ->capture_default_str();
  command->add_option("--screenshot", options->screenshot,
                      "Render off screen and write a PNG instead of opening a window");
  command->add_option("--select", options->select,
                      "With --screenshot: select SITE/DATE/TIME (e.g. Local/2026-12-16/10:28:25)");
  command->add_option("--event", options->event, "With --select: select this row of the events");
  command->add_option("--timeout", options->timeoutSeconds, "Seconds to wait for data")
      ->capture_default_str();
}

std::vector<std::string> BrowseArguments(const BrowseOptions& options) {
  std::vector<std::string> arguments{"browse", "--archive", options.archive, "--timeout",
                                     std::to_string(options.timeoutSeconds)};
  if (!options.screenshot.empty()) arguments.insert(arguments.end(), {"--screenshot", options.screenshot});
  if (!options.select.empty()) arguments.insert(arguments.end(), {"--select", options.select});
  if (options.event >= 0) arguments.insert(arguments.end(), {"--event", std::to_string(options.event)});
  return arguments;
}

bool BrowserInstalled() {
  const std::string path = BrowserPath();
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

int RunBrowser(const std::vector<std::string>& arguments) {
  const std::string path = BrowserPath();
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    fprintf(stderr, "zvreport: %s\n", kNotInstalled);
    return 1;
  }
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // What the tool printed so far goes out before the browser takes the process over.
  fflush(stdout);
  fflush(stderr);
  execv(path.c_str(), argv.data());
  fprintf(stderr, "zvreport: cannot run %s: %s\n", path.c_str(), strerror(errno));
  return 1;
}

bool HasDisplay() {
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (platform && std::string(platform) == "offscreen") return false;
  return getenv("DISPLAY") != nullptr || getenv("WAYLAND_DISPLAY") != nullptr;
}

std::string LatestSession(const std::string& archive) {
  namespace fs = std::filesystem;
  std::string best;
  std::error_code ec;
  for (const auto& date : fs::directory_iterator(archive, ec)) {
    ReportDate d{};
    if (!zv::archive::ParseDateFolderName(date.path().filename().c_str(), &d)) continue;
    for (const auto& session : fs::directory_iterator(date.path(), ec)) {
      ReportStamp s{d, 0, 0, 0};
      if (!zv::archive::ParseSessionFolderName(session.path().filename().c_str(), &s)) continue;
      std::string key = "Local/" + FormatDate(d) + "/" + FormatTime(s);
      if (key > best) best = key;
    }
  }
  return best;
}

}  // namespace zv::tool
