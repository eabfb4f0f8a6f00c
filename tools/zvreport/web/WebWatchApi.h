// The web API's event stream, /api/watch: the new events of the sites asked for ("site",
// repeatable; none: every site), or those since a moment ("since", DATE[ TIME]) and then the
// new ones, as server-sent events (text/event-stream): each event one `data:` line of the JSON
// `zvreport watch --json` prints, a site that becomes unreachable or is back an `event: site`
// with {"site", "reachable", "why"}, and a comment line (": keep-alive") every kKeepAlive, so
// that neither the daemon's idle time-out nor a proxy cuts a quiet stream.
//
// A stream follows through a read::EventWatch of its own (with a reader of its own), never a
// reader of the server's pool, so that it holds up no other request; at most kMostStreams are
// open at once (beyond: 503). A client too slow to take kMostQueued events has its stream cut;
// one that closes its connection ends its stream within a quarter of a second.
//
// Owned by WebApi; Open on a server worker thread. Each stream's body is the daemon's, made and
// read on its connection's thread, fed by its watch's thread: the state they share (the queue,
// the count of streams, the stop) is guarded by the one lock of Shared. Stop ends every stream
// (the server stops) and refuses new ones.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "read/StationSites.h"

namespace zv::tool::web {

// As WebApi.h has them (which holds a WebWatches).
struct ApiAnswer;
using ApiParams = std::multimap<std::string, std::string>;

class WebWatches {
 public:
  static constexpr size_t kMostStreams = 8;
  static constexpr size_t kMostQueued = 10000;
  static constexpr std::chrono::seconds kKeepAlive{15};

  explicit WebWatches(read::StationSites& station);
  ~WebWatches();

  ApiAnswer Open(const ApiParams& params);
  void Stop();

  struct Shared;

 private:
  read::StationSites& m_station;
  std::shared_ptr<Shared> m_shared;
};

}  // namespace zv::tool::web
