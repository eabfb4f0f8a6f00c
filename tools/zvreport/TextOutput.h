// How the tool prints the names and texts of an archive and of report.dat. They are
// single-byte strings written by any host (UTF-8, or Windows-1252 from hosts on Windows):
// JSON gets them as UTF-8, the terminal gets them as UTF-8 with control characters shown
// escaped, so that bytes from an archive never steer the terminal. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "read/HistorySearch.h"
#include "read/SessionRecords.h"

namespace zv::tool {

// The text as UTF-8 (valid UTF-8 as it is, anything else read as Windows-1252), for JSON.
std::string JsonText(std::string_view bytes);

// The text as UTF-8 for the terminal: C0 and C1 control characters and DEL appear as \xNN.
std::string TerminalText(std::string_view bytes);

// A size for people, in binary units with one decimal: "512 bytes", "64.0 KiB", "12.3 MiB".
std::string HumanBytes(long long bytes);

// The table of events as `events` prints it: the heading, and the line of event e, which is
// number `index` of its session (records name its filter and source); a damaged record's line
// ends in "  [damaged]". No newline.
std::string EventHeading();
std::string EventLine(const read::SessionRecords& records, const archive::EventRecord& e,
                      size_t index);
// A match of a search as `search` prints it: its site, date and session, then its EventLine.
// No newline.
std::string SearchHitLine(const read::SearchHit& hit);

}  // namespace zv::tool
