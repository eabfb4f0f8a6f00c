// The station opened for reading only: the storage root over the archive and the sites of
// "report.dat", with pruning declined and "report.dat" not rewritten, and a SiteReader linked
// to every site. Lives for one tool command on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "SiteReader.h"
#include "library/ZvReportStorage.h"

namespace zv::tool {

class ReadStation : private CZvReportInterface {
 public:
  explicit ReadStation(std::chrono::milliseconds timeout) : m_reader(timeout) {}
  ~ReadStation();

  // False, with one error line printed, when the archive cannot be opened.
  bool Open(const std::string& archive);
  SiteReader& Reader() { return m_reader; }
  // Links another reader (the browser) to every site, as the tool's own reader is.
  bool LinkReader(CZvReportLoaderClient* reader) {
    return m_storage && m_storage->LinkReader(reader) == 1;
  }

 private:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }  // reading never prunes

  std::unique_ptr<CZvReportStorage> m_storage;
  SiteReader m_reader;
};

}  // namespace zv::tool
