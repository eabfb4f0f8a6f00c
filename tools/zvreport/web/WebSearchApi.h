// The web API's search endpoints: /api/search (the matches of read::HistorySearch as
// `zvreport search --json` prints them, paged by offset and limit with X-Total-Count the number
// of matches; the search runs to its end before the answer goes out, so that the count is
// known, and a page too long to hold is put aside in a temporary file and sent from it) and /api/timeline (a day's events per 10 minutes at a site). Every parameter is
// checked before anything is read (BadParameter: 400). Called by WebApi on a server worker
// thread, with the reader the request borrowed.
#pragma once

#include "WebApi.h"
#include "read/StationReader.h"

namespace zv::tool::web {

ApiAnswer SearchAnswer(read::StationReader& station, const ApiParams& params);
ApiAnswer TimelineAnswer(read::StationReader& station, const ApiParams& params);

}  // namespace zv::tool::web
