// The station opened for reading only, for the tool's read commands, the web viewer and the
// browser: the archive provider over the station's own archive and one remote site per site
// of "report.dat" (in the current folder), composed here without the storage root. It never
// listens (no external access, whatever "report.dat" says), never prunes (no history thread
// runs), never writes into its own archive (no session is stamped, no folder made) and never
// rewrites "report.dat". The remote sites' caches go where SiteCacheFolder says: below the
// archive folder only when it is the running user's.
//
// Owned by one command on its controlling thread, which opens it and destroys it; the
// readers linked to its sites (its own, a ReaderPool's, the browser's) go before it. The
// remote sites run their socket threads from Open on; each routes its own frames.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZvReportProvider.h"
#include "read/SiteReader.h"
#include "read/StationReader.h"
#include "read/StationSites.h"
#include "remote/ZvReportSiteList.h"

class CZvReportRemoteProviderEx;

namespace zv::read {

class ReadStation : public StationSites {
 public:
  // Why Open failed.
  enum class OpenFault {
    kNone,
    kSiteListDamaged,  // "report.dat" is cut short or malformed (SiteListDamage says how)
    kNoArchive,        // no archive folder, and "report.dat" names no remote site either
    kArchiveUnusable,  // the archive path is not one a provider takes (empty, too long)
    kNoCacheFolder,    // remote sites, and no folder their caches may go to
  };

  explicit ReadStation(std::chrono::milliseconds timeout);
  ~ReadStation() override;
  ReadStation(const ReadStation&) = delete;
  ReadStation& operator=(const ReadStation&) = delete;

  // Reads "report.dat", opens the archive for reading, starts the remote sites and links the
  // station's own reader; called once. kNone on success; nothing is made when "report.dat"
  // is damaged.
  [[nodiscard]] OpenFault Open(const std::string& archive);
  // Empty when "report.dat" in the current folder is missing (the defaults) or whole; else
  // what is wrong with it: a file cut short, with a bad count or bytes beyond its last site.
  static std::string SiteListDamage();

  // The station's own reader, for one command: see StationReader.
  void WaitForSite(const std::string& path) { m_reader.WaitForSite(path); }
  SiteReader& Reader() { return m_reader.Reader(); }

  // The name the station's own archive is read under ("Local" by default).
  std::string LocalName() const { return m_siteList.GetLocalName(); }
  int RemoteSiteCount() const { return static_cast<int>(m_sites.size()); }
  // The folder below which the remote sites' caches are (empty: no remote site).
  const std::string& CacheFolder() const { return m_cacheFolder; }

  bool LinkReader(CZvReportLoaderClient* reader) override;
  CZvReportRemoteProviderEx* FindRemoteSite(const std::string& name) override;
  Facts GetFacts() override;

 private:
  // One remote site per usable site of the list, its cache below m_cacheFolder.
  void StartRemoteSites();

  CZvReportSiteList m_siteList;
  CZvReportProvider m_archive;
  std::vector<std::unique_ptr<CZvReportRemoteProviderEx>> m_sites;
  std::string m_archivePath;
  std::string m_cacheFolder;
  bool m_opened = false;
  StationReader m_reader;  // last: it goes before the sites it is linked to
};

}  // namespace zv::read
