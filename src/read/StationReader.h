// One reader of a station: a SiteReader linked to every site of the station, which finds the
// remote site a path names and waits for it before the reads of one request or command.
// Owned by the read-only station (its reader for a tool command) or by a ReaderPool (one per
// web worker); the station outlives it. Link runs on the station's controlling thread before
// reads start; the rest on one thread at a time, the one that owns or borrowed the reader.
#pragma once

#include <chrono>
#include <string>

#include "read/SiteReader.h"
#include "read/StationSites.h"

namespace zv::read {

class StationReader {
 public:
  // A remote site not connected yet is waited for at most this long (or the timeout when
  // shorter) before its cache answers alone.
  static constexpr std::chrono::seconds kConnectWait{3};

  StationReader(StationSites& station, std::chrono::milliseconds timeout,
                SiteReader::Retry retry = {})
      : m_station(station), m_reader(timeout, retry) {}

  // Links the reader to every site of the station; false when a link failed.
  bool Link() { return m_station.LinkReader(&m_reader); }
  // Before reading a path: finds the remote site named by its first component (none for the
  // station's own archive) and waits, up to the timeout (or the reader's deadline) but at most
  // kConnectWait, until it is
  // connected. The reader then watches that site: one reached is waited for when its
  // connection drops during a read, one that could not be reached is read from its cache.
  void WaitForSite(const std::string& path);
  SiteReader& Reader() { return m_reader; }

 private:
  StationSites& m_station;
  SiteReader m_reader;
};

}  // namespace zv::read
