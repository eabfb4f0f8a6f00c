// zvreport-browser: the report browser and setup dialog of zvreport, in a program of their own
// so that the tool links no Qt. The tool runs it for `zvreport browse`, `zvreport setup` and
// the window of `zvreport demo`, in the folder -C gave, with browse's own options.
#include <CLI/CLI.hpp>

#include "ToolLogging.h"
#include "WindowedCommands.h"
#include "ui/BrowseCommand.h"

int main(int argc, char** argv) {
  zv::tool::InitToolLogging();
  CLI::App app{"zvreport-browser: the report browser and setup dialog that `zvreport browse`, "
               "`zvreport setup` and `zvreport demo` open."};
  app.require_subcommand(1, 1);
  int exitCode = 0;
  zv::tool::BrowseOptions browse;
  auto* browseCommand = app.add_subcommand("browse", "Open the report browser on the archive");
  zv::tool::AddBrowseOptions(browseCommand, &browse);
  browseCommand->callback([&] { exitCode = zv::tool::RunBrowse(browse); });
  app.add_subcommand("setup", "Edit the remote sites and external access in report.dat")
      ->callback([&] { exitCode = zv::tool::RunSetup(); });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return exitCode;
}
