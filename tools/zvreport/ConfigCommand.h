// `zvreport config`: reads and edits "report.dat" of the current directory from the command
// line, as the setup dialog does: `show [--json]`, `set [--name NAME] [--access on|off]
// [--port P]`, `add-site NAME ADDRESS PORT`, `remove-site NAME`. The file is read and written
// through CZvReportSiteList, so it is replaced atomically and in the dialog's byte layout, and
// names and addresses keep their bytes (they are decoded for display only). Every check runs
// before anything is written: a refused change, or a "report.dat" that is not a site
// configuration, leaves the file as it was, prints one error line and exits with 1. And
// `check [FILE]` for the configuration file of serve (ServeConfigFile.h). Runs on the main
// thread.
#pragma once

#include <CLI/CLI.hpp>

namespace zv::tool {

// Registers `config` and its subcommands; each sets *exitCode when it has run.
void AddConfigCommand(CLI::App* app, int* exitCode);

}  // namespace zv::tool
