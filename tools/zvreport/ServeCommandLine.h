// The command line of `zvreport serve`: its options, which are also the keys of its
// configuration file (`serve --config FILE`, `config check`), and the command itself. Used from
// main on the main thread.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "ServeCommand.h"

namespace zv::tool {

// Adds every setting of serve to `command`, each writing into *options (which must outlive
// it); the long option names are the configuration file's keys.
void AddServeOptions(CLI::App* command, ServeOptions* options);

// Registers `serve`, with --config; sets *exitCode when it has run.
void AddServeCommand(CLI::App* app, int* exitCode);

// The web viewer's TLS files, on `web` and `serve`.
void AddTlsOptions(CLI::App* command, std::string* cert, std::string* key);

}  // namespace zv::tool
