// CZvRemoteCacheFile: one record file of a remote site's cache (a session's filter, sensor or
// event records) as one handle reads and fills it. Its reads keep a descriptor open from the
// handle's first read to its close, so that a paged read costs a status and a positional read,
// not a walk of the path, an open and a close per page; the handle's responses keep another one,
// opened for writing, from the first one placed to the handle's close, so that placing a page
// costs a status and a positional write. A file that was replaced (renamed over) or removed
// since a descriptor was opened has no name left (its link count is 0): the next read or
// placement opens the name again (a read finds it missing when the name is gone too; a
// placement makes it again, as the cache layout does). The read descriptor is kept only while
// the process has a slot for it (KeptDescriptors); without one, each read opens and closes.
//
// Owned by the handle's remote info through a shared pointer: a read that is under way outside
// the provider's lock keeps the object alive while the handle is closed; the descriptors are
// closed when the last holder lets go. m_mutex guards the read descriptor, m_placeMutex the one
// for writing; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/ConfinedRoot.h"
#include "platform/Path.h"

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
  // Runs place(fd, status, path) on the descriptor kept for writing the file and returns what
  // it returns. open(path) opens the file's name for writing (making it) when none is kept yet
  // or the kept file was replaced or removed since, and writes that name (up to kMaxPath bytes)
  // into path; its descriptor (or -1: false) and the name are kept from then on.
  template <class Open, class Write>
  bool Place(Open open, Write place);
  // Lets both descriptors go (the next read or placement opens the name again).
  void Close();
  bool IsOpen();

 private:
  // Whether *fd is open on a file that still has a name, its status in *st; one replaced
  // (renamed over) or removed since it was opened is closed (*fd = -1).
  static bool StillLinked(int* fd, struct stat* st);

  std::mutex m_mutex;
  int m_fd = -1;  // guarded by m_mutex
  std::mutex m_placeMutex;
  int m_placeFd = -1;  // guarded by m_placeMutex
  char m_placePath[zv::platform::kMaxPath] = {};  // its name; guarded by m_placeMutex
};

template <class Open, class Write>
bool CZvRemoteCacheFile::Place(Open open, Write place) {
  std::lock_guard<std::mutex> guard(m_placeMutex);
  struct stat st{};
  // None kept yet, or the kept file was replaced or removed: records go where the name leads.
  if (!StillLinked(&m_placeFd, &st)) {
    m_placeFd = open(m_placePath);
    if (m_placeFd < 0) return false;
    if (fstat(m_placeFd, &st) != 0) {
      close(m_placeFd);
      m_placeFd = -1;
      return false;
    }
  }
  return place(m_placeFd, st, static_cast<const char*>(m_placePath));
}
