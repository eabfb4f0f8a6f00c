/*
 * Turns the failures of a temporary file into return values and log lines, so that callers need
 * only stop. Open comes first; until it succeeds Append gives false and Read gives 0.
 */
#include "read/SpillFile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/ZvLogger.h"

namespace zv::read {

bool SpillFile::Open() {
  const std::string folder = platform::TempFile::DefaultFolder();
  m_file = platform::TempFile::Create(folder);
  if (!m_file) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "SpillFile::Open",
                   "Cannot make a temporary file in <%s>: %s", folder.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool SpillFile::Append(const void* data, size_t size) {
  // Once a write has failed every later one is refused without a second log line, so nothing is
  // added behind an incomplete block.
  if (m_failed || !m_file) return false;
  if (!m_file->Append(std::string_view(static_cast<const char*>(data), size))) {
    m_failed = true;
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "SpillFile::Append",
                   "Cannot write a temporary file of %llu bytes: %s",
                   static_cast<unsigned long long>(m_file->Size() + size), strerror(errno));
    return false;
  }
  return true;
}

size_t SpillFile::Read(void* data, size_t size, int64_t offset) const {
  if (!m_file) return 0;
  const ssize_t got = m_file->ReadAt(data, size, offset);
  // A read cut short by the file's end is not logged; the caller must compare the count with what
  // it asked for.
  if (got >= 0) return static_cast<size_t>(got);
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "SpillFile::Read",
                 "Cannot read a temporary file at %lld: %s", static_cast<long long>(offset),
                 strerror(errno));
  return 0;
}

}  // namespace zv::read
