// What a SiteReader knows of the remote site it reads: whether the site's connection
// held across a read call. While a site is away the read API still answers, from the site's
// cache alone, and calls such an answer done; the reader must not take it for the site's
// whole answer. Set on the reader by its station before the reads of one request; used
// on the reader's thread only (the site's counters are atomics of its socket thread).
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
  SiteWatch(const CZvReportRemoteProviderEx* site, std::string name, bool reached)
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
  bool CacheOnly() const { return m_cacheOnly; }
  // Why an answer came from the site's cache alone.
  std::string Away() const;

 private:
  const CZvReportRemoteProviderEx* m_site = nullptr;
  std::string m_name;
  bool m_reached = true;
  bool m_cacheOnly = false;
};

}  // namespace zv::read
