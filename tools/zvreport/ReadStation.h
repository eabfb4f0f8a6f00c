// The station opened for reading only: the storage root over the archive and the sites of
// "report.dat", with pruning declined and "report.dat" not rewritten, and a SiteReader linked
// to every site. Lives for one tool command on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "read/SiteReader.h"
#include "library/ZvReportStorage.h"
#include "net/ZvPeerFilter.h"

namespace zv::tool {

using read::DescribeResult;
using read::SiteReader;
using read::SiteWatch;

// What `zvreport serve` changes in the station's configuration for its run (nothing is
// written back to "report.dat").
struct StationOverrides {
  bool serve = false;  // external access on
  int port = -1;       // -1: the access port of "report.dat"
  std::string name;    // empty: the local name of "report.dat"
  std::string bind;    // empty: every interface
  CZvPeerFilter allow; // empty: any peer
};

// Empty when "report.dat" in the current folder is missing (the defaults) or whole; else the
// error line for it: a file cut short, with a bad count or with bytes beyond its last site.
std::string SiteListDamage();

class ReadStation : private CZvReportInterface {
 public:
  explicit ReadStation(std::chrono::milliseconds timeout)
      : m_timeout(timeout), m_reader(timeout) {}
  ~ReadStation();

  // False, with one error line printed, when "report.dat" is damaged (nothing is made), when
  // the archive cannot be opened, or does not exist
  // and "report.dat" names no remote site either.
  bool Open(const std::string& archive, const StationOverrides& overrides = {});
  // Before reading a path: finds the remote site named by its first component (none for the
  // station's own archive) and waits, up to the timeout but at most kConnectWait, until it is
  // connected. The reader then watches that site: one reached is waited for when its
  // connection drops during a read, one that could not be reached is read from its cache.
  static constexpr std::chrono::seconds kConnectWait{3};
  void WaitForSite(const std::string& path);
  CZvReportStorage& Storage() { return *m_storage; }
  // Whether "report.dat" itself has external access on (before the overrides).
  bool ConfiguredAccess() const { return m_configuredAccess; }
  SiteReader& Reader() { return m_reader; }
  // Links another reader (the browser) to every site, as the tool's own reader is.
  bool LinkReader(CZvReportLoaderClient* reader) {
    return m_storage && m_storage->LinkReader(reader) == 1;
  }

 private:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }  // reading never prunes

  std::chrono::milliseconds m_timeout;
  std::unique_ptr<CZvReportStorage> m_storage;
  bool m_configuredAccess = false;
  SiteReader m_reader;
};

}  // namespace zv::tool
