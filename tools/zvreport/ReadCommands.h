// The tool's read subcommands: sites, dates, sessions, events, sensors, filters, picture and
// background. Each opens the station read-only (no pruning, no writes, "report.dat" left as
// it is), reads through the read API and prints a table or JSON. Each returns the process
// exit code and prints one error line on failure.
#pragma once

#include <string>

namespace zv::tool {

// Exit codes of the tool: 0 a complete answer; 1 an error (nothing printed); 2 a bad command
// line (an unknown option, a missing or malformed argument); 3 a remote site could not be
// reached, or its connection dropped and did not come back in time: what its cache holds was
// printed, and may be incomplete; 4 damaged data was found: what could be answered was, each
// damaged item is named on stderr and flagged in lists (4 also when the answer is incomplete).
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIncomplete = 3;
constexpr int kExitDamaged = 4;

struct ReadOptions {
  std::string archive = "archive";
  bool json = false;
  double timeoutSeconds = 10;
};

int RunSites(const ReadOptions& options, const std::string& path);
int RunDates(const ReadOptions& options, const std::string& site);
int RunSessions(const ReadOptions& options, const std::string& site, const std::string& date);
// kind: "events", "sensors" or "filters".
int RunRecords(const ReadOptions& options, const std::string& kind, const std::string& site,
               const std::string& date, const std::string& time);
int RunPicture(const ReadOptions& options, const std::string& site, const std::string& date,
               const std::string& time, long long number, const std::string& output);
int RunBackground(const ReadOptions& options, const std::string& site, const std::string& date,
                  const std::string& time, const std::string& output);

}  // namespace zv::tool
