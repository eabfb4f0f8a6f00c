/*
 * Reads a session's record lists one after the other into byte buffers and decodes them into *out
 * only once every read has succeeded. The first failed read keeps the later ones from starting and
 * leaves *out as it was, while *empty is set in either case from the bytes that came.
 */
#include "read/SessionRead.h"

#include <cstdint>
#include <vector>

namespace zv::read {

using namespace zv::archive;

int ReadSessionNames(SiteReader& reader, const std::string& path, const ReportStamp& stamp,
                     SessionRecords* out, bool* empty) {
  std::vector<uint8_t> filterBytes, sensorBytes;
  // Reading from position 0 keeps each record's index in the vector equal to its position in the
  // session.
  int result = reader.Records(READ_SITE_DATE_TIME_FILTER_EVENT, path, stamp, kFilterRecordSize,
                              &filterBytes, 0, kNamedFilters);
  if (result == RESULT_DONE)
    result = reader.Records(READ_SITE_DATE_TIME_FILTER_SOURCE, path, stamp, kSensorRecordSize,
                            &sensorBytes, 0, kNamedSensors);
  *empty = filterBytes.empty() && sensorBytes.empty();
  // *empty is already set here: filters that came before a failed sensor read make it false.
  if (result != RESULT_DONE) return result;
  // Only filters and sensors are replaced; out->events keeps what it held.
  out->filters = DecodeRecords<FilterRecord>(filterBytes, kFilterRecordSize);
  out->sensors = DecodeRecords<SensorRecord>(sensorBytes, kSensorRecordSize);
  return RESULT_DONE;
}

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
  out->filters = DecodeRecords<FilterRecord>(filterBytes, kFilterRecordSize);
  out->sensors = DecodeRecords<SensorRecord>(sensorBytes, kSensorRecordSize);
  // Without withEvents this clears out->events. Otherwise index 0 is the event at firstEvent: with
  // firstEvent 300, events[5] is at position 305.
  out->events = DecodeRecords<EventRecord>(eventBytes, kEventRecordSize);
  return RESULT_DONE;
}

}  // namespace zv::read
