// What every invocation of the tool shares, added to the command line once all subcommands are
// registered: `-C DIR`, run as if started in DIR (where "report.dat" and relative paths are
// read), as git and make do; accepted before the subcommand name and after it, and given more
// than once each DIR is taken relative to the one before; on `config` a DIR that does not exist
// is made (mode 0750), so that a station's folder can be set up before its first start. And
// `help [COMMAND]`, which prints the tool's help or a command's. Used from main on the main
// thread only.
#pragma once

#include <CLI/CLI.hpp>

#include <stdexcept>

namespace zv::tool {

// Thrown while the command line is parsed when a -C folder cannot be entered; main prints it
// as one error line and exits with 1.
class DirectoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Adds -C to the tool and to every subcommand (at any depth), and the `help` command, which
// sets *exitCode to 1 for a command it does not know.
void AddGlobalOptions(CLI::App* app, int* exitCode);

}  // namespace zv::tool
