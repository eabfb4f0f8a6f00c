// `zvreport keep` and `zvreport prune`: the retention of a station's archive from the command
// line. keep marks a session of the local archive as kept (a file "keep" in its folder, which
// no pruning deletes) or removes the mark; prune applies the library's retention by age and by
// space to an archive, or with --dry-run lists what it would delete: each session as
// SITE DATE TIME with its size, then the space freed; a session it could not delete is named
// on stderr with the system's reason, and the exit is then 1. SIZE arguments are bytes
// with an optional K, M, G or T (powers of 1024). Run on the main thread, one per command.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace zv::tool {

// Parses SIZE ("20G", "512M", "1048576"); false for anything else or a figure too large.
bool ParseSize(const std::string& text, long long* bytes);
// A CLI11 check that accepts SIZE only (a bad one is a usage error).
CLI::Validator SizeValidator();

struct PruneOptions {
  std::string archive = "archive";
  int maxDays = -1;      // -1: no age bound
  std::string maxSize;   // empty: no bound
  std::string minFree;   // empty: no bound
  bool dryRun = false;
  bool bytes = false;  // sizes as exact numbers of bytes, not in binary units
};

int RunPrune(const PruneOptions& options);
// mark false: removes the mark.
int RunKeep(const std::string& archive, const std::string& site, const std::string& date,
            const std::string& time, bool mark);

// Registers the keep and prune subcommands; their exit code goes to *exitCode.
void AddRetentionCommands(CLI::App* app, int* exitCode);

}  // namespace zv::tool
