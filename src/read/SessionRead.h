// Reads the records of one session through a SiteReader: its filters and sensors (events
// name them) and, when asked, its events, decoded. Shared by every front end (the tool,
// the web viewer); called on the thread that owns the reader.
#pragma once

#include <cstdint>
#include <string>

#include "read/SessionRecords.h"
#include "read/SiteReader.h"

namespace zv::read {

// RESULT_DONE with *out filled, or the first failed read's result. *empty: every read came
// back empty (with a site away, its cache holds nothing of the session). The events read are
// those at positions firstEvent to firstEvent + eventCount - 1 (eventCount < 0: to the end);
// the filters and sensors are read whole.
int ReadSessionRecords(SiteReader& reader, const std::string& path, const ReportStamp& stamp,
                       bool withEvents, SessionRecords* out, bool* empty,
                       int64_t firstEvent = 0, int64_t eventCount = -1);

}  // namespace zv::read
