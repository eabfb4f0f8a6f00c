#include "read/SpillFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ZvLogger.h"
#include "platform/FileIO.h"

namespace zv::read {

SpillFile::~SpillFile() {
  if (m_fd >= 0) close(m_fd);
}

bool SpillFile::Open() {
  const char* folder = getenv("TMPDIR");
  std::string path = (folder != nullptr && *folder != '\0') ? folder : "/tmp";
  path += "/zvreport-spill-XXXXXX";
  m_fd = mkostemp(path.data(), O_CLOEXEC);
  if (m_fd < 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "SpillFile::Open", "Cannot make <%s>: %s",
                   path.c_str(), strerror(errno));
    return false;
  }
  unlink(path.c_str());
  return true;
}

bool SpillFile::Append(const void* data, size_t size) {
  if (m_failed || m_fd < 0) return false;
  if (!platform::WriteAt(m_fd, data, size, m_size, "temporary file")) {
    m_failed = true;
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "SpillFile::Append",
                   "Cannot write a temporary file of %lld bytes: %s",
                   static_cast<long long>(m_size + static_cast<int64_t>(size)), strerror(errno));
    return false;
  }
  m_size += static_cast<int64_t>(size);
  return true;
}

size_t SpillFile::Read(void* data, size_t size, int64_t offset) const {
  return m_fd < 0 ? 0 : platform::ReadAt(m_fd, data, size, offset);
}

}  // namespace zv::read
