// `zvreport search`: the events of the whole history that match the criteria, across the
// sites given or every site the station reads (read::HistorySearch), in time order or the N
// newest first; one line per event, or with --json the event objects of `events --json` with
// their site, date and session. Opens the station read-only as the other read commands do and
// returns the tool's exit code (3 when a remote site answered from its cache alone).
#pragma once

#include <string>
#include <vector>

#include "ReadCommands.h"

namespace zv::tool {

struct SearchOptions {
  std::vector<std::string> sites;  // as given, '/' or '\\' between names
  std::string from, to;            // DATE[ TIME]; empty: open
  std::vector<std::string> sensors;
  std::vector<std::string> filters;
  std::string text;
  bool withPictures = false;
  bool newestGiven = false;
  long long newest = 0;
};

int RunSearch(const ReadOptions& options, const SearchOptions& search);

}  // namespace zv::tool
