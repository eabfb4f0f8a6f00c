// `zvreport browse` and `zvreport setup`: the report browser as a standalone viewer of a
// station's archive and its remote sites, and the setup dialog for "report.dat" of the current
// directory. The browser's window can be resized. With --screenshot it waits until it reads
// "Ready", selects what it is told and writes a PNG of the window: as the screen shows it when
// there is a display, rendered off screen when there is none. Main thread only.
#pragma once

#include <string>

namespace zv::tool {

struct BrowseOptions {
  std::string archive = "archive";
  std::string screenshot;  // PNG to write; empty: interactive
  std::string select;      // SITE/DATE/TIME, e.g. Local/2026-12-16/10:28:25
  int event = -1;          // row of the events list to select
  double timeoutSeconds = 30;
};

int RunBrowse(const BrowseOptions& options);
int RunSetup();

// True when a display is available for an interactive window.
bool HasDisplay();

}  // namespace zv::tool

namespace zv::tool {
// "Local/DATE/TIME" of the newest session in an archive, or empty when it has none.
std::string LatestSession(const std::string& archive);
}  // namespace zv::tool
