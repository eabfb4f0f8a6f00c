/*
 * Keeps bytes in a file without a name, which the system frees when its last descriptor closes.
 * The object owns the descriptor and counts what was appended, and a move or Release leaves -1
 * behind, so the destructor closes only what it still owns.
 */
#include "TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/FileIO.h"

namespace zv::tool {
namespace {

// The block Read hands over at a time.
constexpr size_t kBlock = 64 * 1024;

}  // namespace

std::optional<TempFile> TempFile::Create(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These errors can mean that O_TMPFILE is not supported here; a named file is then made and
  // unlinked at once.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder + "/spill.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return std::nullopt;
  return TempFile(fd, 0);
}

TempFile::~TempFile() {
  if (m_fd >= 0) close(m_fd);
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

bool TempFile::Append(std::string_view bytes) {
  // The size grows only after a successful write, so a failed append is overwritten by the next.
  if (!platform::WriteAt(m_fd, bytes.data(), bytes.size(), static_cast<int64_t>(m_size)))
    return false;
  m_size += bytes.size();
  return true;
}

bool TempFile::Read(uint64_t offset, uint64_t size,
                    const std::function<bool(std::string_view block)>& take) const {
  std::string block(static_cast<size_t>(std::min<uint64_t>(size, kBlock)), '\0');
  for (uint64_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, kBlock));
    // A short read at the end of the file sets no errno; clearing it first lets that case be told
    // apart and reported as EIO.
    errno = 0;
    const size_t got =
        platform::ReadAt(m_fd, block.data(), want, static_cast<int64_t>(offset + done));
    if (got != want) {
      if (errno == 0) errno = EIO;
      return false;
    }
    if (!take(std::string_view(block.data(), got))) return false;
    done += got;
  }
  return true;
}

// The caller has to close the returned descriptor.
int TempFile::Release() {
  m_size = 0;
  return std::exchange(m_fd, -1);
}

}  // namespace zv::tool
