// `zvreport watch [SITE...] [--json] [--since DATE TIME]`: prints each event stored from now on
// (or since the moment given) at the sites named, or every site the station reads, as it
// happens (read::EventWatch): one line each, as `search` prints them, or with --json one
// compact JSON object per line, the object of `search --json`. stdout is flushed after every
// line, for a pipe. stderr says when a site is unreachable and when it is back. Runs until
// SIGINT or SIGTERM; returns the tool's exit code (0 then, 1 when the watch cannot start, 2 for
// a malformed command line).
#pragma once

#include <string>
#include <vector>

#include "ReadCommands.h"

namespace zv::tool {

struct WatchOptions {
  std::vector<std::string> sites;  // as given, '/' or '\\' between names
  std::vector<std::string> since;  // DATE, or DATE and TIME; empty: from now on
};

int RunWatch(const ReadOptions& options, const WatchOptions& watch);

}  // namespace zv::tool
