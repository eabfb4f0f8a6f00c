#include "read/EventWatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "library/ZvReportRemoteProviderEx.h"
#include "platform/Directory.h"
#include "platform/FolderWatch.h"
#include "read/SiteFollower.h"
#include "read/StationReader.h"

namespace zv::read {
namespace {

using Clock = std::chrono::steady_clock;

std::string FirstName(const std::string& path) { return path.substr(0, path.find('\\')); }

}  // namespace

// The watch's state and thread. The roots (top-level sites or paths given) and their
// followers are the thread's alone once it runs; Start fills them before.
class EventWatch::Follow {
 public:
  Follow(StationSites& station, WatchOptions options, Sink sink, SiteNotice notice)
      : m_station(station), m_options(std::move(options)), m_sink(std::move(sink)),
        m_notice(std::move(notice)), m_reader(station, kReadTimeout) {}

  ~Follow() { Stop(); }

  bool Start(std::string* error) {
    if (!m_reader.Link()) return Error(error, "cannot read every site of the station");
    std::vector<std::string> top;
    m_reader.WaitForSite("");
    const int result = m_reader.Reader().Sites("", &top);
    if (result != RESULT_DONE) return Error(error, "sites: " + DescribeResult(result));
    std::vector<std::string> paths = m_options.sites;
    if (paths.empty()) paths = top;
    for (const std::string& path : paths) {
      if (path.empty()) continue;
      if (std::find(top.begin(), top.end(), FirstName(path)) == top.end())
        return Error(error, "no site " + path);
      if (std::any_of(m_roots.begin(), m_roots.end(),
                      [&](const Root& root) { return root.path == path; }))
        continue;
      Root root;
      root.path = path;
      root.remote = m_station.FindRemoteSite(FirstName(path));
      m_local |= root.remote == nullptr;
      m_roots.push_back(std::move(root));
    }
    if (m_local && !WatchArchive(error)) return false;
    // Where each site reachable now stands, so that what it stores from here on is handed on
    // (a site reached later begins where it stands then).
    size_t order = 0;
    for (Root& root : m_roots) {
      if (root.remote && !root.remote->IsSiteConnected()) continue;
      m_reader.WaitForSite(root.path);
      if (!Walk(root, &order)) continue;
      for (SiteFollower& leaf : root.leaves) leaf.Begin(m_reader.Reader());
    }
    m_order = order;
    m_thread = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    m_stop = true;
    m_folders.Wake();
    std::lock_guard<std::mutex> lock(m_stopLock);
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  struct Root {
    std::string path;
    CZvReportRemoteProviderEx* remote = nullptr;  // null: the station's own archive
    bool walked = false;                          // its leaves are listed
    bool reachable = true;                        // as last noticed
    std::vector<SiteFollower> leaves;
  };

  static bool Error(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
  }

  // The archive folder, watched when it exists (one made later is looked at every kPoll).
  bool WatchArchive(std::string* error) {
    if (m_options.archive.empty()) return true;
    if (!m_folders.IsValid())
      return Error(error, "cannot watch " + m_options.archive + ": " + strerror(errno));
    if (!m_folders.Add(m_options.archive) && errno != ENOENT)
      return Error(error, "cannot watch " + m_options.archive + ": " + strerror(errno));
    return true;
  }

  // Watches the folders where the followed session's next change shows: the archive (a new
  // date), the date's folder (a new session) and the session's folder (its records). True
  // when the folders watched changed, so that a change made before the watch began is looked
  // for at once.
  bool WatchSession(const std::optional<ReportStamp>& session) {
    if (session.has_value() == m_watched.has_value() &&
        (!session || memcmp(&*session, &*m_watched, sizeof *session) == 0))
      return false;
    m_watched = session;
    m_newestDate.clear();
    m_folders.ForgetAll();
    m_folders.Add(m_options.archive);
    if (!session) return true;
    char date[32], time[32];
    if (!archive::MakeDateFolderName(date, sizeof date, session->date) ||
        !archive::MakeSessionFolderName(time, sizeof time, *session))
      return true;
    const std::string dateFolder = m_options.archive + "/" + date;
    m_folders.Add(dateFolder);
    m_folders.Add(dateFolder + "/" + time);
    return true;
  }

  // Watches the newest date's folder as well, so that its first session is seen as it is
  // made (the follower lists a new date before that date has a session). True when it is a
  // folder not watched before.
  bool WatchNewestDate() {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(m_options.archive.c_str(), &entries)) return false;
    std::string newest;
    for (const platform::DirectoryEntry& entry : entries)  // sorted by name: in time order
      if (entry.isDirectory && entry.name.rfind("DATE_", 0) == 0) newest = entry.name;
    if (newest.empty() || newest == m_newestDate) return false;
    m_newestDate = newest;
    m_folders.Add(m_options.archive + "/" + newest);
    return true;
  }

  void Notice(Root& root, bool reachable, const std::string& why) {
    if (root.reachable == reachable) return;
    root.reachable = reachable;
    if (m_notice) m_notice(root.path, reachable, why);
  }

  void Run() {
    std::vector<SearchHit> hits;
    while (!m_stop) {
      const Clock::time_point now = Clock::now();
      Clock::time_point wake = now + kPoll;
      bool again = false;
      for (Root& root : m_roots) {
        if (m_stop) break;
        if (root.remote && !root.remote->IsSiteConnected()) {
          Notice(root, false, "not connected");
          continue;
        }
        m_reader.WaitForSite(root.path);
        if (!root.walked && !Walk(root, &m_order)) continue;
        for (SiteFollower& leaf : root.leaves) {
          hits.clear();
          const SiteFollower::Look look = leaf.Next(m_reader.Reader(), Clock::now(), &hits);
          if (m_reader.Reader().Site().CacheOnly()) {
            Notice(root, false, m_reader.Reader().Site().Away());
            break;
          }
          if (look.result != RESULT_DONE) {
            Notice(root, false, look.failedRead + ": " + DescribeResult(look.result));
            break;
          }
          Notice(root, true, "");
          for (const SearchHit& hit : hits) m_sink(hit);
          again |= look.more;
          if (look.settle) wake = std::min(wake, *look.settle);
          if (!root.remote && !m_options.archive.empty())
            again |= WatchSession(leaf.Session()) | WatchNewestDate();
        }
      }
      if (m_stop || again) continue;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
      if (wait.count() > 0) m_folders.Wait(static_cast<int>(wait.count()));
    }
  }

  // Lists the sites with history at or below a root, as a search walks them.
  bool Walk(Root& root, size_t* order) {
    if (root.walked) return true;
    HistorySearch search(m_reader.Reader(), {});
    std::vector<std::string> leaves;
    const SearchOutcome outcome = search.Sites({root.path}, &leaves);
    if (outcome.result != RESULT_DONE || !outcome.cacheOnly.empty()) {
      Notice(root, false,
             outcome.cacheOnly.empty()
                 ? outcome.failedRead + ": " + DescribeResult(outcome.result)
                 : outcome.cacheOnly.front());
      return false;
    }
    for (const std::string& leaf : leaves) root.leaves.emplace_back(leaf, (*order)++, m_options.since);
    root.walked = true;
    return true;
  }

  StationSites& m_station;
  const WatchOptions m_options;
  const Sink m_sink;
  const SiteNotice m_notice;
  StationReader m_reader;
  platform::FolderWatch m_folders;
  std::vector<Root> m_roots;
  bool m_local = false;
  size_t m_order = 0;  // the order the next site listed gets
  std::optional<ReportStamp> m_watched;  // the session whose folders are watched
  std::string m_newestDate;              // the newest date folder watched besides
  std::atomic<bool> m_stop{false};
  std::mutex m_stopLock;  // one Stop joins the thread
  std::thread m_thread;
};

EventWatch::EventWatch(StationSites& station, WatchOptions options, Sink sink,
                       SiteNotice notice)
    : m_follow(std::make_unique<Follow>(station, std::move(options), std::move(sink),
                                        std::move(notice))) {}

EventWatch::~EventWatch() { Stop(); }

bool EventWatch::Start(std::string* error) { return m_follow->Start(error); }

void EventWatch::Stop() { m_follow->Stop(); }

}  // namespace zv::read
