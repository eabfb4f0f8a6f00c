#include "read/SessionRead.h"

#include <cstdint>
#include <vector>

namespace zv::read {
namespace {

using namespace zv::archive;

template <class Record>
std::vector<Record> DecodeAll(const std::vector<uint8_t>& bytes, size_t size) {
  std::vector<Record> records;
  records.reserve(bytes.size() / size);
  for (size_t at = 0; at + size <= bytes.size(); at += size)
    records.push_back(Record::Decode(bytes.data() + at));
  return records;
}

}  // namespace

int ReadSessionRecords(SiteReader& reader, const std::string& path, const ReportStamp& stamp,
                       bool withEvents, SessionRecords* out, bool* empty, int64_t firstEvent,
                       int64_t eventCount) {
  std::vector<uint8_t> filterBytes, sensorBytes, eventBytes;
  int result = reader.Records(READ_SITE_DATE_TIME_FILTER_EVENT, path, stamp, kFilterRecordSize,
                              &filterBytes);
  if (result == RESULT_DONE)
    result = reader.Records(READ_SITE_DATE_TIME_FILTER_SOURCE, path, stamp, kSensorRecordSize,
                            &sensorBytes);
  if (result == RESULT_DONE && withEvents)
    result = reader.Records(READ_SITE_DATE_TIME_EVENT, path, stamp, kEventRecordSize,
                            &eventBytes, firstEvent, eventCount);
  *empty = filterBytes.empty() && sensorBytes.empty() && eventBytes.empty();
  if (result != RESULT_DONE) return result;
  out->filters = DecodeAll<FilterRecord>(filterBytes, kFilterRecordSize);
  out->sensors = DecodeAll<SensorRecord>(sensorBytes, kSensorRecordSize);
  out->events = DecodeAll<EventRecord>(eventBytes, kEventRecordSize);
  return RESULT_DONE;
}

}  // namespace zv::read
