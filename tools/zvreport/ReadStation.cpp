#include "ReadStation.h"

#include <cstdio>
#include <filesystem>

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

bool ReadStation::Open(const std::string& archive) {
  std::error_code ec;
  if (!std::filesystem::is_directory(archive, ec)) {
    fprintf(stderr, "zvreport: no archive at '%s' (use --archive DIR)\n", archive.c_str());
    return false;
  }
  m_storage = std::make_unique<CZvReportStorage>();
  m_storage->SetSaveSiteListOnDestroy(false);
  if (!m_storage->Create(archive.c_str(), kKeepEverything, this)) {
    fprintf(stderr, "zvreport: the archive at '%s' cannot be opened\n", archive.c_str());
    return false;
  }
  m_storage->LinkReader(&m_reader);
  return true;
}

}  // namespace zv::tool
