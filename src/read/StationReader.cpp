#include "read/StationReader.h"

#include <algorithm>

#include "library/ZvReportRemoteProviderEx.h"

namespace zv::read {

void StationReader::WaitForSite(const std::string& path) {
  const std::string name = path.substr(0, path.find('\\'));
  CZvReportRemoteProviderEx* site = m_station.FindRemoteSite(name);
  if (site == nullptr) {
    m_reader.Watch(SiteWatch());
    return;
  }
  const auto limit = std::min<std::chrono::milliseconds>(m_reader.Timeout(), kConnectWait);
  // A connection is announced to the linked readers, just before the site's flag is set: the
  // wait wakes at the notice and looks again after the short retry that follows one.
  m_reader.WaitUntil([site] { return site->IsSiteConnected(); }, m_reader.WaitEnd(limit));
  // The connection was waited for here: an unreached site answers from its cache at once.
  site->SetConnectWait(0);
  m_reader.Watch(SiteWatch(site, name, site->IsSiteConnected()));
}

}  // namespace zv::read
