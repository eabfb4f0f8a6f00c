/*
 * Opens the station in a fixed order: the site list is checked and loaded, the archive is opened,
 * a cache folder is chosen if there are remote sites, the sites are created, and only then is the
 * station's own reader linked. Each failing step returns its fault before m_opened is set, and
 * LinkReader refuses readers until then. Destruction runs the other way, from the reader through
 * the sites to the archive.
 */
#include "read/ReadStation.h"

#include <sys/stat.h>

#include <filesystem>

#include "library/ZvReportRemoteProviderEx.h"
#include "library/ZvReportStorage.h"
#include "foundation/ZvLogger.h"
#include "platform/XdgFolders.h"
#include "read/SiteCacheFolder.h"

namespace zv::read {

ReadStation::ReadStation(std::chrono::milliseconds timeout) : m_reader(*this, timeout) {}

ReadStation::~ReadStation() {
  // Member order alone would not do: this body empties m_sites before any member is destroyed, so
  // the reader has to let go of the sites here.
  m_reader.Reader().ReadCloseAll();
  m_reader.Reader().Unlink(nullptr);
  // Every socket stops before any site goes.
  for (auto& site : m_sites) site->Destroy();
  m_sites.clear();
  m_archive.ReadCloseAll();
}

std::string ReadStation::SiteListDamage() {
  using namespace zv::remote;
  struct stat st{};
  if (stat(kSiteListFile, &st) != 0) return "";  // none: the defaults
  CZvReportSiteList sites;
  const bool read = sites.Read(kSiteListFile) == 1;
  // The size must match the count exactly, so a file with extra bytes after its last record fails
  // even if Read accepted it.
  const auto expected = static_cast<off_t>(kSiteHeaderSize + sites.GetCount() * kSiteRecordSize);
  if (read && S_ISREG(st.st_mode) && st.st_size == expected) return "";
  return std::string(kSiteListFile) + " here is not a site configuration (" +
         (S_ISREG(st.st_mode) ? std::to_string(st.st_size) + " bytes, cut short or malformed"
                              : std::string("not a file")) +
         ")";
}

ReadStation::OpenFault ReadStation::Open(const std::string& archive) {
  if (!SiteListDamage().empty()) return OpenFault::kSiteListDamaged;
  // The result can be ignored: a damaged file has already been turned away, and a missing one
  // leaves the defaults.
  m_siteList.Read(zv::remote::kSiteListFile);
  // Without an archive of its own a station can still read the remote sites of its
  // report.dat.
  std::error_code ec;
  if (!std::filesystem::is_directory(archive, ec) && m_siteList.GetCount() == 0)
    return OpenFault::kNoArchive;
  if (!m_archive.OpenForReading(m_siteList.GetLocalName(), archive.c_str()))
    return OpenFault::kArchiveUnusable;
  m_archivePath = archive;
  if (m_siteList.GetCount() > 0) {
    // When the caches go into the archive folder itself, no folder is made here; only a separate
    // cache folder is created.
    m_cacheFolder = SiteCacheFolder(archive);
    if (m_cacheFolder.empty() ||
        (m_cacheFolder != archive && !zv::platform::MakeFolders(m_cacheFolder)))
      return OpenFault::kNoCacheFolder;
  }
  // Set before the reader is linked, because LinkReader returns false without it; the sites must
  // be in m_sites by then too.
  m_opened = true;
  StartRemoteSites();
  m_reader.Link();
  return OpenFault::kNone;
}

void ReadStation::StartRemoteSites() {
  for (int i = 0; i < m_siteList.GetCount(); ++i) {
    const ReportSite& site = m_siteList.GetAt(i);
    // The name becomes a folder below the cache folder and a component of site paths: one
    // that could lead elsewhere or split a path is refused.
    if (!CZvReportStorage::IsUsableSiteName(site.name)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "ReadStation::Open",
                     "Site name <%s> is not usable, site skipped", site.name);
      continue;
    }
    auto remote = std::make_unique<CZvReportRemoteProviderEx>();
    const std::string cacheRoot = m_cacheFolder + "/" + site.name;
    // The first Create gives the name and cache root, the second the index and address. The index
    // is the position in m_sites, not i, so a skipped site leaves no gap: if site 0 is refused,
    // site 1 gets index 0.
    remote->Create(site.name, cacheRoot.c_str());
    // A site whose socket cannot start is read from its cache only; the others go on.
    if (!remote->Create(static_cast<int>(m_sites.size()), site.address,
                        static_cast<unsigned>(site.port) & 0xFFFF))
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "ReadStation::Open",
                     "The socket of site <%s> cannot start", site.name);
    m_sites.push_back(std::move(remote));
  }
}

// Stops at the first site that fails to link; links made before it are not undone here.
bool ReadStation::LinkReader(CZvReportLoaderClient* reader) {
  if (!m_opened || reader == nullptr || !reader->Link(&m_archive)) return false;
  for (auto& site : m_sites)
    if (!reader->Link(site.get())) return false;
  return true;
}

StationSites::Facts ReadStation::GetFacts() {
  // The cache folder is reported only when it differs from the archive; the site pointers stay
  // owned by the station.
  Facts facts{m_archivePath, m_cacheFolder != m_archivePath ? m_cacheFolder : "", 0, {}};
  for (auto& site : m_sites) facts.remoteSites.push_back(site.get());
  return facts;
}

CZvReportRemoteProviderEx* ReadStation::FindRemoteSite(const std::string& name) {
  // The match is exact, and a site skipped for its name is not found.
  for (auto& site : m_sites) {
    char siteName[kSiteSlotSize];
    site->GetName(siteName, sizeof siteName);
    if (name == siteName) return site.get();
  }
  return nullptr;
}

}  // namespace zv::read
