// The sites of a station as its readers see them: the providers a reader is linked to (the
// station's own archive and every remote site) and, by name, the remote sites, whose
// connection a reader watches. Implemented by the read-only station (ReadStation) and by a
// serving station; the readers (StationReader, ReaderPool) hold a reference to it and the
// station outlives them. LinkReader runs on the station's controlling thread before reads
// start, or for an event watch on the thread that starts it while other readers read (a link
// is made under both sides' locks); FindRemoteSite and Facts on any reader's thread (the set
// of sites does not change meanwhile).
#pragma once

#include <string>
#include <vector>

class CZvReportLoaderClient;
class CZvReportRemoteProviderEx;

namespace zv::read {

class StationSites {
 public:
  virtual ~StationSites() = default;

  // Links reader to every site the station knows (the local archive first); false when one
  // link failed.
  virtual bool LinkReader(CZvReportLoaderClient* reader) = 0;
  // The remote site of that name, or null (the station's own archive, or no such site).
  virtual CZvReportRemoteProviderEx* FindRemoteSite(const std::string& name) = 0;

  // What the station's health and metrics read of it, at the time they are asked.
  struct Facts {
    std::string archive;      // the archive folder
    std::string cacheFolder;  // where the remote sites' caches are, when not below archive
    long long minFreeBytes = 0;  // the retention's floor of free space; 0: none
    std::vector<CZvReportRemoteProviderEx*> remoteSites;  // in the order configured
  };
  virtual Facts GetFacts() = 0;
};

}  // namespace zv::read
