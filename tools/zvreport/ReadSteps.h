// The steps the tool's read commands share (ReadCommands, ExportCommand): parsing a session's
// arguments, opening the station at a site, the error lines and exit codes, and writing a
// file whole. Each error is printed here, once, as one "zvreport: ..." line on stderr. Called
// on the tool's main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ReadCommands.h"
#include "OpenStation.h"
#include "SessionListing.h"
#include "format/ReportFormat.h"

namespace zv::tool {

std::chrono::milliseconds Timeout(const ReadOptions& options);

// Prints the error line; kExitError.
int Fail(const std::string& message);
// A malformed argument: prints the error line; kExitUsage.
int Usage(const std::string& message);
// The line that flags an answer from the cache of a site that was away (SiteWatch::Away()).
void FlagIncomplete(const std::string& away);
// A read of what failed with result: prints why; kExitError.
int ReadFailed(int result, const std::string& what);

// A read that found nothing while its site was away: the site's cache holds nothing of it.
bool NothingCached(ReadStation& station, bool empty);
int FailNothingCached(ReadStation& station, const std::string& what);
// Prints a line on stderr for each damaged event named (where: "PATH DATE TIME" of its
// session), then how many more there were; whether there was any (the answer's exit code is
// then kExitDamaged).
bool FlagDamaged(const DamagedEvents& damaged, const std::string& where);
// A damaged picture or background `what`: prints the line naming it (and the incomplete line
// when the site answered from its cache alone); kExitDamaged.
int FailDamaged(ReadStation& station, const std::string& what);
// The end of a read command whose answer was given: 0, or kExitIncomplete with stderr naming
// the site when some answer came from its cache alone.
int Finish(ReadStation& station);

// Opens the station and waits for the site of path; false, with the error printed, when the
// station cannot be opened or the path names no site.
bool OpenAt(ReadStation& station, const ReadOptions& options, const std::string& argument,
            const std::string& path);
// Parses SITE DATE TIME into a site path and a session stamp, then opens the station at that
// session, which must be there: 0, or the exit code (kExitUsage, kExitError) with the error
// printed.
int OpenSession(ReadStation& station, const ReadOptions& options, const std::string& site,
                const std::string& date, const std::string& time, std::string* path,
                ReportStamp* stamp);
// "PATH YYYY-MM-DD HH:MM:SS", for messages.
std::string Where(const std::string& path, const ReportStamp& stamp);

// Writes the bytes to output ("-": standard output), naming `what` in its messages. A file is
// replaced whole or left as it was; a FIFO or device is written in place. A failed write names
// the system's reason and removes nothing but the temporary file it made.
int WriteOutput(const void* data, size_t size, const std::string& output,
                const std::string& what);
// As WriteOutput, the bytes `produce` hands to the write it is given, a part at a time (a long
// output is never held whole). produce returns false, with errno set, when it cannot give them
// all, or when write refused a part.
using OutputWrite = std::function<bool(std::string_view part)>;
int WriteOutputParts(const std::function<bool(const OutputWrite& write)>& produce,
                     const std::string& output, const std::string& what);

}  // namespace zv::tool
