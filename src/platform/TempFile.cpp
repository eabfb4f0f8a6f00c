/*
 * Stores bytes in an unnamed file and hands ranges of them back. Append writes at the tracked
 * size, and Read goes through ReadAt block by block; both pass explicit offsets, so they can be
 * mixed without seeking. A descriptor of -1 stands for no file: a move or Release leaves that
 * behind, and the destructor then closes nothing.
 */
#include "platform/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <utility>

#include "platform/FileIO.h"

namespace zv::platform {
namespace {

// The block Read hands over at a time.
constexpr size_t kBlock = 64 * 1024;

}  // namespace

std::string TempFile::DefaultFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::optional<TempFile> TempFile::Create(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These errors can mean that O_TMPFILE is not supported here. Others, such as a missing folder,
  // are returned as they are.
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
  // Without this check a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

bool TempFile::Append(std::string_view bytes) {
  if (!platform::WriteAt(m_fd, bytes.data(), bytes.size(), static_cast<int64_t>(m_size)))
    return false;
  // Moves on only after a complete write, so whatever a failed one left past the end is
  // overwritten by the next.
  m_size += bytes.size();
  return true;
}

bool TempFile::Read(uint64_t offset, uint64_t size,
                    const std::function<bool(std::string_view block)>& take) const {
  std::string block(static_cast<size_t>(std::min<uint64_t>(size, kBlock)), '\0');
  for (uint64_t done = 0; done < size;) {
    // 150000 bytes arrive as blocks of 65536, 65536 and 18928. A size of 0 succeeds without
    // calling take.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, kBlock));
    const ssize_t got = ReadAt(block.data(), want, static_cast<int64_t>(offset + done));
    if (got < 0) return false;
    if (static_cast<size_t>(got) != want) {
      errno = EIO;
      return false;
    }
    if (!take(std::string_view(block.data(), want))) return false;
    done += want;
  }
  return true;
}

ssize_t TempFile::ReadAt(void* data, size_t size, int64_t offset) const {
  return zv::platform::ReadAt(m_fd, data, size, offset);
}

int TempFile::Release() {
  m_size = 0;
  return std::exchange(m_fd, -1);
}

}  // namespace zv::platform
