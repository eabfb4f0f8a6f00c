// Follows sites for new events: every event stored at the sites watched from Start on (or since
// a given time), handed to a sink once each, as HistorySearch hands its matches (a SearchHit:
// the session it belongs to with its filters and sensors, its index there, the record). The
// tool's `watch`, the web viewer's event stream and the MQTT publisher all read new events here.
//
// The station's own archive is followed by watching its folders (inotify), so an archive that
// another process writes is followed too; a remote site through the station that reads it (its
// newest session is kept fresh by the remote provider). A watch follows new sessions and new
// dates by itself and never hands on an event twice. A remote site that drops is waited for and
// followed again from where it stood once it is back, so that nothing it stored meanwhile is
// missed; the site notice says when a site became unreachable and when it is back.
//
// When an event is handed on (SiteFollower): once the next event of its session exists, or a
// newer session does, or its record has not changed for SiteFollower::kSettle (250 ms; a host
// stores the record first and its pictures after it), at the latest SiteFollower::kSettleMost
// (600 ms) after it was first read. So its JSON names its pictures. The station's own archive
// is looked at on every change inotify reports in its folders (the archive, the newest date's
// folder, the followed session's folder) and at least once a second; a remote site once a
// second (kPoll) while it is connected: a remote site sends no notice of new events, and its
// newest session is fetched again when read a second after its last refresh. A remote site
// that is not connected is not read (its cache would answer) until it is back; one that drops
// during a read is waited for up to kReadTimeout, which delays the other sites' looks as long.
//
// Threads: Start makes the watch's own thread, which reads through a reader of its own (linked
// to every site of the station) and calls the sink and the notice; Stop may be called on any
// thread and returns once neither is called any more. The station outlives the watch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "read/HistorySearch.h"
#include "read/StationSites.h"

namespace zv::read {

struct WatchOptions {
  // Site paths, names joined by '\\'; none: every site the station reads (as a search of no
  // site walks them).
  std::vector<std::string> sites;
  // HistoryTime milliseconds: the events from then on, those stored already included; none:
  // only the events stored after Start.
  std::optional<int64_t> since;
  // The station's own archive folder, whose folders are watched for its site.
  std::string archive;
};

class EventWatch {
 public:
  // Each new event, once, in the order its site stored them; on the watch's thread.
  using Sink = std::function<void(const SearchHit& hit)>;
  // A site became unreachable (reachable false, why: the reason) or is back (reachable true).
  using SiteNotice =
      std::function<void(const std::string& site, bool reachable, const std::string& why)>;

  // How often every site is looked at, changes in the archive's folders aside.
  static constexpr std::chrono::milliseconds kPoll{1000};
  // How long a read waits for a remote site that dropped during it.
  static constexpr std::chrono::milliseconds kReadTimeout{3000};

  EventWatch(StationSites& station, WatchOptions options, Sink sink, SiteNotice notice = {});
  ~EventWatch();  // stops
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

  // Starts following; false with *error set when it cannot (a site whose first name the
  // station does not know: "no site PATH"; an archive folder that cannot be watched). Links
  // the watch's reader to the station's sites and reads where each reachable site stands, on
  // the calling thread; a remote site not reachable now begins where it stands when it is
  // first reached (with `since`, at that time as for the others). Called once.
  bool Start(std::string* error);
  // Idempotent; never from the sink or the notice (it waits for the thread that calls them).
  void Stop();

 private:
  class Follow;
  std::unique_ptr<Follow> m_follow;
};

}  // namespace zv::read
