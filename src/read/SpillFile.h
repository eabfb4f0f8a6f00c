// A temporary file of the process's own, for what an answer cannot hold in memory: made in
// $TMPDIR (else /tmp) and unlinked at once, so that nothing is left behind however the process
// ends and its space is given back when the descriptor closes. Appended to, read at offsets.
// Owned by one user (a search, a web answer's body) and used on one thread at a time; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::read {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes the file; false (logged) when it cannot be made. Once only.
  bool Open();
  bool IsOpen() const { return m_fd >= 0; }
  // Appends every byte; false (logged once) when they could not all be written.
  bool Append(const void* data, size_t size);
  // Reads up to size bytes at offset; the number read.
  size_t Read(void* data, size_t size, int64_t offset) const;
  int64_t Size() const { return m_size; }

 private:
  int m_fd = -1;
  int64_t m_size = 0;
  bool m_failed = false;
};

}  // namespace zv::read
