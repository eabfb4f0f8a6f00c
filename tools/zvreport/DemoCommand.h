// `zvreport demo`: a sample monitoring host that records a few sessions of sensors, filters,
// events with pictures and a background into an archive, with a progress bar on a terminal
// and a one-screen summary of this run. Each session's events are stamped evenly over an
// hour from its start, so that a listing shows them apart.
#pragma once

#include <string>

namespace zv::tool {

struct DemoOptions {
  std::string archive = "demo-archive";
  int events = 2000;
  int sessions = 3;
  int syncInterval = 2000;  // milliseconds records may wait for their sync (CZvReport)
};

int RunDemo(const DemoOptions& options);

}  // namespace zv::tool
