#include "WebWatchApi.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "JsonOutput.h"
#include "WebApi.h"
#include "WebParams.h"
#include "read/EventWatch.h"

namespace zv::tool::web {

struct WebWatches::Shared {
  std::mutex lock;
  std::condition_variable changed;  // an event queued, a stream's state changed
  size_t open = 0;                  // streams whose body lives
  bool stopped = false;
};

namespace {

constexpr std::chrono::milliseconds kPeerCheck{250};

// One stream's body: what its watch handed on, sent as it comes.
class WatchBody : public BodyStream {
 public:
  explicit WatchBody(std::shared_ptr<WebWatches::Shared> shared) : m_shared(std::move(shared)) {}

  ~WatchBody() override {
    m_watch.reset();  // no Push from here on
    std::lock_guard<std::mutex> lock(m_shared->lock);
    --m_shared->open;
  }

  // Starts the watch that feeds this body; false with *error set when it cannot.
  bool Watch(read::StationSites& station, read::WatchOptions options, std::string* error) {
    m_watch = std::make_unique<read::EventWatch>(
        station, std::move(options),
        [this](const read::SearchHit& hit) {
          Push("data: " + JsonLine(SearchHitJson(hit)) + "\n\n");
        },
        [this](const std::string& site, bool reachable, const std::string& why) {
          const nlohmann::json notice{{"site", site}, {"reachable", reachable}, {"why", why}};
          Push("event: site\ndata: " + JsonLine(notice) + "\n\n");
        });
    return m_watch->Start(error);
  }

  Part Next(std::string* out) override {
    if (!m_greeted) {
      // At once, so that the client knows the stream is open.
      m_greeted = true;
      *out = "retry: 3000\n: watching\n\n";
      return Part::kMore;
    }
    std::unique_lock<std::mutex> lock(m_shared->lock);
    // In short waits, so that a client that left ends its stream (and frees its place) soon.
    const auto keepAlive = std::chrono::steady_clock::now() + WebWatches::kKeepAlive;
    while (!m_shared->stopped && !m_overflow && m_queue.empty() &&
           std::chrono::steady_clock::now() < keepAlive) {
      m_shared->changed.wait_for(lock, kPeerCheck);
      if (PeerGone()) return Part::kLast;
    }
    if (m_shared->stopped) return Part::kLast;
    if (m_overflow) return Part::kFailed;
    if (m_queue.empty()) {
      *out = ": keep-alive\n\n";
      return Part::kMore;
    }
    for (const std::string& text : m_queue) *out += text;
    m_queue.clear();
    return Part::kMore;
  }

  int Failure() const override { return RESULT_FAILED; }

 private:
  // On the watch's thread.
  void Push(std::string text) {
    std::lock_guard<std::mutex> lock(m_shared->lock);
    if (m_queue.size() >= WebWatches::kMostQueued)
      m_overflow = true;
    else
      m_queue.push_back(std::move(text));
    m_shared->changed.notify_all();
  }

  const std::shared_ptr<WebWatches::Shared> m_shared;
  std::deque<std::string> m_queue;  // guarded by m_shared->lock
  bool m_overflow = false;          // guarded by m_shared->lock
  bool m_greeted = false;           // the connection's thread alone
  std::unique_ptr<read::EventWatch> m_watch;  // last: stopped before the rest goes
};

}  // namespace

WebWatches::WebWatches(read::StationSites& station)
    : m_station(station), m_shared(std::make_shared<Shared>()) {}

WebWatches::~WebWatches() { Stop(); }

void WebWatches::Stop() {
  std::lock_guard<std::mutex> lock(m_shared->lock);
  m_shared->stopped = true;
  m_shared->changed.notify_all();
}

ApiAnswer WebWatches::Open(const ApiParams& params) {
  read::WatchOptions options;
  for (const std::string& site : Params(params, "site")) {
    std::string path = SiteText("site", site);
    if (!path.empty()) options.sites.push_back(std::move(path));
  }
  options.since = MomentParam(params, "since");
  options.archive = m_station.GetFacts().archive;
  {
    std::lock_guard<std::mutex> lock(m_shared->lock);
    if (m_shared->stopped) return ErrorAnswer(503, "the server is stopping");
    if (m_shared->open >= kMostStreams)
      return ErrorAnswer(503, "too many event streams open (" + std::to_string(kMostStreams) +
                                  "); try again later");
    ++m_shared->open;
  }
  auto body = std::make_shared<WatchBody>(m_shared);
  std::string error;
  if (!body->Watch(m_station, std::move(options), &error))
    return ErrorAnswer(error.rfind("no site ", 0) == 0 ? 404 : 503, error);
  ApiAnswer answer;
  answer.contentType = "text/event-stream";
  answer.stream = std::move(body);
  return answer;
}

}  // namespace zv::tool::web
