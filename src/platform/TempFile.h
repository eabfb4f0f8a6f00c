// An open temporary file that has no name: made in a folder (an O_TMPFILE, or a file created
// there and unlinked at once where the file system has no O_TMPFILE), so that nothing of it is
// left behind however the program ends; its space goes with its last descriptor. Written by
// appending, read at any offset. Owns its descriptor (move only), unless Release hands it over.
// Used by one thread at a time; no lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

class TempFile {
 public:
  // The folder temporary files go to: $TMPDIR, else /tmp.
  static std::string DefaultFolder();
  // A new empty file in folder; nullopt with errno set when none can be made.
  static std::optional<TempFile> Create(const std::string& folder = DefaultFolder());
  // No file.
  TempFile() = default;
  // Takes fd (open for reading, at any position) of a file holding size bytes.
  TempFile(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Appends bytes at the end. False with errno set.
  bool Append(std::string_view bytes);
  // Hands each block of bytes [offset, offset + size) to `take` in turn, a bounded block at a
  // time; stops at the first block take refuses. False with errno set (EIO for a file shorter
  // than asked), or when take refused.
  bool Read(uint64_t offset, uint64_t size,
            const std::function<bool(std::string_view block)>& take) const;

  // Reads up to size bytes at offset (ReadAt of the file layer): the number read, short only at
  // the end, or -1 with errno set.
  ssize_t ReadAt(void* data, size_t size, int64_t offset) const;

  int Fd() const { return m_fd; }
  uint64_t Size() const { return m_size; }
  // Gives up the descriptor to the caller, who closes it.
  int Release();

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

}  // namespace zv::platform
