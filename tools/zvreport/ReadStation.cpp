#include "ReadStation.h"

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "remote/ZvReportSiteList.h"

namespace zv::tool {
namespace {
// Retention for a reading station: far beyond any history, so even a run across midnight
// deletes nothing.
constexpr int kKeepEverything = 365 * 200;
}  // namespace

ReadStation::~ReadStation() {
  m_reader.ReadCloseAll();
  m_reader.Unlink(nullptr);
  m_storage.reset();
}

bool ReadStation::Open(const std::string& archive, const StationOverrides& overrides) {
  const std::string damage = SiteListDamage();
  if (!damage.empty()) {
    fprintf(stderr, "zvreport: %s\n", damage.c_str());
    return false;
  }
  m_storage = std::make_unique<CZvReportStorage>();
  m_storage->SetSaveSiteListOnDestroy(false);
  CZvReportSiteList& sites = m_storage->GetSiteList();
  // Without an archive of its own a station can still read the remote sites of its
  // report.dat: their caches are made below the archive folder.
  std::error_code ec;
  if (!std::filesystem::is_directory(archive, ec) && sites.GetCount() == 0) {
    fprintf(stderr, "zvreport: no archive at '%s' (use --archive DIR)\n", archive.c_str());
    m_storage.reset();
    return false;
  }
  m_configuredAccess = sites.GetAccessEnabled() != 0;
  if (overrides.serve) sites.SetAccessEnabled(1);
  m_storage->GetRemoteClient().SetBindAddress(overrides.bind);
  m_storage->GetRemoteClient().SetPeerFilter(overrides.allow);
  if (overrides.port >= 0) sites.SetAccessPort(overrides.port);
  if (!overrides.name.empty()) sites.SetLocalName(overrides.name.c_str());
  if (!m_storage->Create(archive.c_str(), kKeepEverything, this)) {
    fprintf(stderr, "zvreport: the archive at '%s' cannot be opened\n", archive.c_str());
    return false;
  }
  m_storage->LinkReader(&m_reader);
  return true;
}

std::string SiteListDamage() {
  using namespace zv::remote;
  struct stat st{};
  if (stat(kSiteListFile, &st) != 0) return "";  // none: the defaults
  CZvReportSiteList sites;
  const bool read = sites.Read(kSiteListFile) == 1;
  const auto expected = static_cast<off_t>(kSiteHeaderSize + sites.GetCount() * kSiteRecordSize);
  if (read && S_ISREG(st.st_mode) && st.st_size == expected) return "";
  return std::string(kSiteListFile) + " here is not a site configuration (" +
         (S_ISREG(st.st_mode) ? std::to_string(st.st_size) + " bytes, cut short or malformed"
                              : std::string("not a file")) +
         "); fix or remove it, or write a new one with zvreport config";
}

void ReadStation::WaitForSite(const std::string& path) {
  if (!m_storage) return;
  const std::string name = path.substr(0, path.find('\\'));
  CZvReportRemoteProviderEx* site = m_storage->FindRemoteSite(name.c_str());
  if (site == nullptr) {
    m_reader.Watch(SiteWatch());
    return;
  }
  const auto limit = std::min<std::chrono::milliseconds>(m_timeout, kConnectWait);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!site->IsSiteConnected() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The connection was waited for here: an unreached site answers from its cache at once.
  site->SetConnectWait(0);
  m_reader.Watch(SiteWatch(site, name, site->IsSiteConnected()));
}

}  // namespace zv::tool
