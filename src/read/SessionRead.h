// Reads the records of one session through a SiteReader: its filters and sensors (events
// name them) and, when asked, its events, decoded. Shared by every front end (the tool,
// the web viewer); called on the thread that owns the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The filters and sensors of a session, which its events name: RESULT_DONE with *out's
// filters and sensors filled, or the first failed read's result; *empty as above. Only the
// records an event can name are read: the first kNamedSensors sensors (an event names one by a
// 16-bit position) and the first kNamedFilters filters, so that a damaged file of any length
// is not read whole.
constexpr int64_t kNamedSensors = 65536;
constexpr int64_t kNamedFilters = 4096;
int ReadSessionNames(SiteReader& reader, const std::string& path, const ReportStamp& stamp,
                     SessionRecords* out, bool* empty);

// Records of recordSize bytes each (a page that RecordPages read), decoded; a partial record
// at the end is left out.
template <class Record>
std::vector<Record> DecodeRecords(const std::vector<uint8_t>& bytes, size_t recordSize) {
  std::vector<Record> records;
  records.reserve(bytes.size() / recordSize);
  for (size_t at = 0; at + recordSize <= bytes.size(); at += recordSize)
    records.push_back(Record::Decode(bytes.data() + at));
  return records;
}

}  // namespace zv::read
