#include "ServeStation.h"

#include <cstdio>
#include <filesystem>

#include "OpenStation.h"

namespace zv::tool {
namespace {
// Retention of the station itself: far beyond any history, so that only the command's own
// bounds delete anything.
constexpr int kKeepEverything = 365 * 200;
}  // namespace

bool ServeStation::Open(const std::string& archive, const StationOverrides& overrides) {
  const std::string damage = SiteListError();
  if (!damage.empty()) {
    fprintf(stderr, "zvreport: %s\n", damage.c_str());
    return false;
  }
  m_storage = std::make_unique<CZvReportStorage>();
  m_storage->SetSaveSiteListOnDestroy(false);
  CZvReportSiteList& sites = m_storage->GetSiteList();
  // Without an archive of its own a station can still relay the remote sites of its
  // report.dat: their caches are made below the archive folder.
  std::error_code ec;
  if (!std::filesystem::is_directory(archive, ec) && sites.GetCount() == 0) {
    fprintf(stderr, "zvreport: no archive at '%s' (use --archive DIR)\n", archive.c_str());
    m_storage.reset();
    return false;
  }
  m_configuredAccess = sites.GetAccessEnabled() != 0;
  m_archive = archive;
  sites.SetAccessEnabled(1);
  m_storage->GetRemoteClient().SetBindAddress(overrides.bind);
  m_storage->GetRemoteClient().SetPeerFilter(overrides.allow);
  if (overrides.port >= 0) sites.SetAccessPort(overrides.port);
  if (!overrides.name.empty()) sites.SetLocalName(overrides.name.c_str());
  if (!m_storage->Create(archive.c_str(), kKeepEverything, this)) {
    fprintf(stderr, "zvreport: the archive at '%s' cannot be opened\n", archive.c_str());
    return false;
  }
  return true;
}

bool ServeStation::LinkReader(CZvReportLoaderClient* reader) {
  return m_storage && m_storage->LinkReader(reader) == 1;
}

read::StationSites::Facts ServeStation::GetFacts() {
  Facts facts{m_archive, "", 0, {}};
  if (!m_storage) return facts;
  facts.minFreeBytes = m_storage->GetArchive().GetSpace().GetMinFreeBytes();
  for (int i = 0; i < m_storage->GetRemoteSiteCount(); ++i)
    facts.remoteSites.push_back(m_storage->GetRemoteSite(i));
  return facts;
}

CZvReportRemoteProviderEx* ServeStation::FindRemoteSite(const std::string& name) {
  return m_storage ? m_storage->FindRemoteSite(name.c_str()) : nullptr;
}

}  // namespace zv::tool
