// Checks of what a read command names before it reads: that the site path names a site (each
// component is looked up among the sites below the one before it, so "Local/Nowhere",
// "Local/../Local" and unknown names are refused, with the sites that exist in the message),
// and that a session's date and session exist, so that an error says which one is missing.
// Each returns an empty string when all is there, else the error line. Read through the
// station's reader on the tool's main thread.
#pragma once

#include <string>

#include "OpenStation.h"
#include "format/ReportFormat.h"

namespace zv::tool {

// `argument` is the path as given (for the message), `path` the site path it gives.
std::string MissingSite(ReadStation& station, const std::string& argument,
                        const std::string& path);
// The date (and, with withSession, the session) of stamp at the site path.
std::string MissingSession(ReadStation& station, const std::string& path,
                           const ReportStamp& stamp, bool withSession = true);

}  // namespace zv::tool
