// `zvreport browse` and `zvreport setup` as zvreport-browser runs them: the report browser as
// a standalone viewer of a station's archive and its remote sites, and the setup dialog for
// "report.dat" of the current directory. The browser's window can be resized. With
// --screenshot it waits until it reads "Ready", selects what it is told and writes a PNG of
// the window: as the screen shows it when there is a display, rendered off screen when there
// is none. Main thread only.
#pragma once

#include "WindowedCommands.h"

namespace zv::tool {

int RunBrowse(const BrowseOptions& options);
int RunSetup();

}  // namespace zv::tool
