// The tool's command line written out from the CLI11 app itself, so that what is installed
// beside the tool cannot drift from it: the man page zvreport(1) (every command at any depth,
// its arguments and options, the app's footer) and the table the bash completion reads
// (dist/bash-completion/zvreport.bash). The build runs `zvreport help --man DATE` and
// `zvreport help --completion` (hidden options of help). Main thread only.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace zv::tool {

// The man page in roff, dated `date` (the release's, e.g. "05 Jan 2027").
std::string ManPage(CLI::App* app, const std::string& date);

// Bash assignments to the associative arrays _zvreport_commands (a command path's
// subcommands), _zvreport_options (its options), _zvreport_values (those that take a value)
// and _zvreport_positionals (its positional arguments' names), keyed by the command path
// ("zvreport" for the tool, "zvreport config set" for a subcommand of config).
std::string CompletionTable(CLI::App* app);

}  // namespace zv::tool
