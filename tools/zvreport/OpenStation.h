// Opening the read-only station (read/ReadStation.h) for a tool command, with the one error
// line a failure prints. Called on the command's thread.
#pragma once

#include <string>

#include "read/ReadStation.h"

namespace zv::tool {

using read::DescribeResult;
using read::ReadStation;
using read::SiteReader;
using read::SiteWatch;

// Empty when "report.dat" in the current folder is missing (the defaults) or whole; else the
// error line for it, as every command that reads it prints it.
std::string SiteListError();

// Opens the station over the archive; false, with one error line printed, when "report.dat"
// is damaged (nothing is made), when the archive cannot be opened, or does not exist and
// "report.dat" names no remote site either, or when the remote sites have no cache folder.
bool OpenStation(ReadStation& station, const std::string& archive);
// As OpenStation, for one read command: the command's reads (opening, waiting for a site,
// every read and retry) share one deadline, the reader's timeout (--timeout) from now; when it
// passes, a remote site that still owes an answer is read from its cache.
bool OpenForCommand(ReadStation& station, const std::string& archive);

}  // namespace zv::tool
