// CZvRemoteCacheFile: one record file of a remote site's cache (a session's filter, sensor or
// event records) as one handle reads it, its descriptor kept open from the handle's first read
// to its close, so that a paged read costs a status and a positional read, not a walk of the path,
// an open and a close per page. A file that was replaced (renamed over) or removed since it was
// opened has no name left (its link count is 0): the next read opens the name again, and reads
// as missing when the name is gone too.
//
// Owned by the handle's remote info through a shared pointer: a read that is under way outside
// the provider's lock keeps the object alive while the handle is closed; the descriptor is closed
// when the last holder lets go. m_mutex guards the descriptor; any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/ConfinedRoot.h"

class CZvRemoteCacheFile {
 public:
  CZvRemoteCacheFile() = default;
  CZvRemoteCacheFile(const CZvRemoteCacheFile&) = delete;
  CZvRemoteCacheFile& operator=(const CZvRemoteCacheFile&) = delete;
  ~CZvRemoteCacheFile();

  // What a read found.
  struct Found {
    int count = 0;          // whole records read
    int64_t total = 0;      // whole records the file holds
    bool missing = false;   // no file at that name (not cached, or removed)
    bool error = false;     // the file could not be read
  };
  // Reads up to maxCount records of size bytes from record position on of the file at relative
  // below files' root into out.
  Found Read(const zv::platform::ConfinedRoot& files, const char* relative, size_t size,
             int64_t position, void* out, int maxCount);
  // Lets the descriptor go (the next read opens the name again).
  void Close();
  bool IsOpen();

  // Reads up to size bytes at offset of fd; the bytes read, or -1 on an error.
  static ssize_t ReadAt(int fd, void* out, size_t size, off_t offset);

 private:
  std::mutex m_mutex;
  int m_fd = -1;  // guarded by m_mutex
};
