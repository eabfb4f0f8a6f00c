// The configuration file of `zvreport serve`: an INI file whose section [serve] sets serve's
// options, each key named as its long option (`port = 3001`, `max-size = 2G`). A value goes
// through the option's own conversion and checks; an option that takes several values
// (`allow`) takes them separated by commas or spaces, or from its key repeated. And
// `zvreport config check [FILE]`, which checks such a file and prints the settings it gives.
// Runs on the main thread.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <vector>

namespace zv::tool {

// The file read by `config check` when none is named: where the package puts it.
inline constexpr const char* kServeConfigFile = "/etc/zvreport/zvreport.conf";

// The line numbers each key was set on.
using ConfigLines = std::map<std::string, std::vector<int>>;

// Sets the options of `serve` (made by AddServeOptions) from the file at path; those given on
// serve's command line keep their values. 0 when every key and value is good; else kExitUsage
// with one line "PATH:LINE: reason" (or "PATH: reason" when it cannot be read) on stderr, the
// options then partly set (the caller stops). Fills *lines when not null.
int ApplyConfigFile(CLI::App* serve, const std::string& path, ConfigLines* lines);

// Adds `check [FILE]` to the `config` command; sets *exitCode when it has run.
void AddConfigCheckCommand(CLI::App* config, int* exitCode);

}  // namespace zv::tool
