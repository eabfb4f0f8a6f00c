// The station `zvreport serve` runs: the storage root over the archive and the sites of
// "report.dat", with external access on and the command line's overrides (nothing is written
// back to "report.dat"), pruning at start-up declined (the command applies its own
// retention), no host recording into it. Its sites are read by the web viewer's readers
// (read::StationSites). Lives for the command on its main thread, which opens it and
// destroys it after the readers linked to it.
#pragma once

#include <memory>
#include <string>

#include "library/ZvReportStorage.h"
#include "net/ZvPeerFilter.h"
#include "read/StationSites.h"

namespace zv::tool {

// What `zvreport serve` changes in the station's configuration for its run.
struct StationOverrides {
  int port = -1;       // -1: the access port of "report.dat"
  std::string name;    // empty: the local name of "report.dat"
  std::string bind;    // empty: every interface
  CZvPeerFilter allow; // empty: any peer
};

class ServeStation : public read::StationSites, private CZvReportInterface {
 public:
  // False, with one error line printed, when "report.dat" is damaged (nothing is made), when
  // the archive cannot be opened, or does not exist and "report.dat" names no remote site
  // either.
  bool Open(const std::string& archive, const StationOverrides& overrides);
  CZvReportStorage& Storage() { return *m_storage; }
  // Whether "report.dat" itself has external access on (before the overrides).
  bool ConfiguredAccess() const { return m_configuredAccess; }

  bool LinkReader(CZvReportLoaderClient* reader) override;
  CZvReportRemoteProviderEx* FindRemoteSite(const std::string& name) override;
  Facts GetFacts() override;

 private:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }

  std::unique_ptr<CZvReportStorage> m_storage;
  bool m_configuredAccess = false;
  std::string m_archive;
};

}  // namespace zv::tool
