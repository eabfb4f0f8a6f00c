/*
 * Turns the outcome of opening the station into a bool and one line on stderr. OpenForCommand
 * gives the reader its deadline and hands over to OpenStation, which words each fault; the text
 * for a damaged site list comes from SiteListError, which can also be called with no station at
 * all.
 */
#include "OpenStation.h"

#include <chrono>
#include <cstdio>

namespace zv::tool {

std::string SiteListError() {
  const std::string damage = ReadStation::SiteListDamage();
  if (damage.empty()) return "";
  return damage + "; fix or remove it, or write a new one with zvreport config";
}

bool OpenStation(ReadStation& station, const std::string& archive) {
  std::string error;
  switch (station.Open(archive)) {
    case ReadStation::OpenFault::kNone: return true;
    case ReadStation::OpenFault::kSiteListDamaged: error = SiteListError(); break;
    case ReadStation::OpenFault::kNoArchive:
      error = "no archive at '" + archive + "' (use --archive DIR)";
      break;
    case ReadStation::OpenFault::kArchiveUnusable:
      error = "the archive at '" + archive + "' cannot be opened";
      break;
    case ReadStation::OpenFault::kNoCacheFolder:
      error = "no folder for the remote sites' caches: the archive at '" + archive +
              "' is not the running user's to write, and XDG_CACHE_HOME and HOME name no "
              "folder that can be made";
      break;
  }
  fprintf(stderr, "zvreport: %s\n", error.c_str());
  return false;
}

bool OpenForCommand(ReadStation& station, const std::string& archive) {
  // Set before the station opens, so the time that opening takes comes out of the same allowance
  // as the reads.
  station.Reader().SetDeadline(std::chrono::steady_clock::now() + station.Reader().Timeout());
  return OpenStation(station, archive);
}

}  // namespace zv::tool
