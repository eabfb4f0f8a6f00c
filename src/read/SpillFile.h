// A temporary file for what a search cannot hold in memory (platform::TempFile: made in
// $TMPDIR, else /tmp, with no name, so nothing is left behind however the process ends), whose
// failures are logged once. Appended to, read at offsets. Owned by one user (a search's sorted
// runs) and used on one thread at a time; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/TempFile.h"

namespace zv::read {

class SpillFile {
 public:
  // Makes the file; false (logged) when it cannot be made. Once only.
  bool Open();
  bool IsOpen() const { return m_file.has_value(); }
  // Appends every byte; false (logged once) when they could not all be written.
  bool Append(const void* data, size_t size);
  // Reads up to size bytes at offset; the number read (0 after an error, logged).
  size_t Read(void* data, size_t size, int64_t offset) const;
  int64_t Size() const { return m_file ? static_cast<int64_t>(m_file->Size()) : 0; }

 private:
  std::optional<platform::TempFile> m_file;
  bool m_failed = false;
};

}  // namespace zv::read
