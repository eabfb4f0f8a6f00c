// What a SiteReader knows of the remote site it reads: whether the site's connection
// held across a read call. While a site is away the read API still answers, from the site's
// cache alone; the reader must not take that for the site's whole answer. Nor what a relay
// answers from its cache for a site behind it that it could not reach. Set on the reader by
// its station before the reads of one request; used on the reader's thread only (the site's
// counters are atomics of its socket thread; giving it up takes the site's lock).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class CZvReportRemoteProviderEx;

namespace zv::read {

class SiteWatch {
 public:
  // The station's own archive (or a path no remote site serves): every answer is whole.
  SiteWatch() = default;
  // A remote site; reached: it was connected when the reads began.
  SiteWatch(CZvReportRemoteProviderEx* site, std::string name, bool reached)
      : m_site(site), m_name(std::move(name)), m_reached(reached) {}

  // The site's connection state before a read call.
  struct Mark {
    uint64_t changes = 0;
    bool connected = true;
  };
  Mark Take() const;
  // The site was connected at `before` and its connection has not changed since.
  bool Held(const Mark& before) const;

  const std::string& Name() const { return m_name; }
  bool Reached() const { return m_reached; }
  // A site reached before the reads is waited for while away (up to the reader's timeout),
  // once: after one wait in vain, and for a site never reached, the cache answers at once.
  bool WaitWhileAway() const { return m_reached && !m_cacheOnly; }
  // Some answer came from the cache alone, the site being away: it may be incomplete.
  void NoteCacheOnly() { m_cacheOnly = true; }
  // The station serving path answered from its cache, path being out of its reach (the first
  // such path is named).
  void NoteUnreached(const std::string& path) {
    if (m_unreached.empty()) m_unreached = path;
  }
  // The reader's deadline passed with the site still owing an answer: from now on the site
  // answers from its cache alone, connected or not, and the answer may be incomplete. False
  // for the station's own archive, which is never waited for.
  bool GiveUp();
  bool CacheOnly() const { return m_cacheOnly || !m_unreached.empty(); }
  // Why an answer came from a cache alone.
  std::string Away() const;

 private:
  CZvReportRemoteProviderEx* m_site = nullptr;
  std::string m_name;
  bool m_reached = true;
  bool m_cacheOnly = false;
  bool m_timedOut = false;
  std::string m_unreached;
};

}  // namespace zv::read
