// The windowed commands as the tool sees them. `zvreport browse`, `setup` and the window
// `demo` opens run in the report browser's own program, zvreport-browser (package
// zvreport-browser, tools/zvreport/ui/), which the tool executes in its place: the tool
// itself links no Qt, so the headless package pulls in none. The browser lies at a fixed path
// relative to the tool, the same in the build folder and installed (ZV_BROWSER_FROM_TOOL).
// Both programs take browse's options from here, so that they agree. Main thread only.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace zv::tool {

struct BrowseOptions {
  std::string archive = "archive";
  std::string screenshot;  // PNG to write; empty: interactive
  std::string select;      // SITE/DATE/TIME, e.g. Local/2026-12-16/10:28:25
  int event = -1;          // row of the events list to select
  double timeoutSeconds = 30;
};

// browse's options, on the tool's command and on the browser's.
void AddBrowseOptions(CLI::App* command, BrowseOptions* options);
// The browser's command line for `browse` with these options (without the program).
std::vector<std::string> BrowseArguments(const BrowseOptions& options);

// Whether the browser is installed beside the tool.
bool BrowserInstalled();
// Runs the browser with these arguments in place of the tool; returns (1, with a message)
// only when it is not installed or cannot be run.
int RunBrowser(const std::vector<std::string>& arguments);

// True when a display is available for an interactive window.
bool HasDisplay();

// "Local/DATE/TIME" of the newest session in an archive, or empty when it has none.
std::string LatestSession(const std::string& archive);

}  // namespace zv::tool
