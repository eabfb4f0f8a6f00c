// A session's records as the read API gave them, decoded: its filters, its sensors and its
// events, which name the filters and sensors. A plain value.
#pragma once

#include <vector>

#include "format/ReportFormat.h"

namespace zv::read {

struct SessionRecords {
  std::vector<archive::FilterRecord> filters;
  std::vector<archive::SensorRecord> sensors;
  std::vector<archive::EventRecord> events;
};

}  // namespace zv::read
