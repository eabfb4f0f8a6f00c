// ConfinedRoot: a folder the operator names (the archive root, a remote site's cache root) and
// the files and folders beneath it, opened so that nothing planted below the root leads a
// reader elsewhere. Only the root is opened by its path (it may itself be a symbolic link);
// below it no symbolic link is followed, no ".." or absolute path is taken, and only a regular
// file (or, for a folder, a directory) is handed out. Every open is non-blocking: a FIFO, a
// device or a socket is refused at once instead of hanging the reader. The kernel's openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) does the walk where it exists; elsewhere the path is
// walked one component at a time with O_NOFOLLOW.
//
// The root's descriptor is opened at the first open after SetRoot (the root may not exist yet
// when it is named: the archive writer makes it with its first session) and kept; it is opened
// again when the root was removed and made anew. Writers may create folders below the root
// while readers open files.
//
// Owned by value by its reader (the local archive provider, a remote site's cache layout).
// m_lock guards m_path and m_root; a descriptor stays open while any open still uses it (it is
// shared, so that a replaced one is closed by its last user). OpenFile, OpenFolder, ListFolder,
// IsFolder and Stat may be called from any thread at once; SetRoot too, but the owner decides what
// a read that overlaps a change of root means.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Directory.h"

namespace zv::platform {

class ConfinedRoot {
 public:
  ConfinedRoot() = default;
  explicit ConfinedRoot(const char* root) { SetRoot(root); }
  ConfinedRoot(const ConfinedRoot&) = delete;
  ConfinedRoot& operator=(const ConfinedRoot&) = delete;

  // Names the root; the descriptor of an earlier root is let go.
  void SetRoot(const char* root);

  // A regular file beneath the root, opened read-only, non-blocking and close-on-exec; its
  // status into *status when given. -1 with errno set: ENOENT when it (or the root) does not
  // exist; EXDEV for a path that leads out (absolute, ".."); ELOOP or ENOTDIR for a symbolic
  // link on the way; EISDIR for a folder; EINVAL for any other kind of file.
  int OpenFile(const char* relative, struct stat* status = nullptr) const;
  // A folder beneath the root ("" for the root itself), opened for listing. -1 with errno set.
  int OpenFolder(const char* relative) const;
  // The entries of a folder beneath the root, sorted by name; a symbolic link is listed as
  // what it is (never as a folder). False when the folder cannot be opened.
  bool ListFolder(const char* relative, std::vector<DirectoryEntry>* entries) const;
  // True when a folder exists beneath the root at relative.
  bool IsFolder(const char* relative) const;
  // The status of what relative names beneath the root, without opening it: one fstatat on
  // the root's descriptor, the last component not followed. Folders on the way are looked up
  // as the kernel does (a link among them is followed), so this only tells which file a name
  // leads to now; a file to read is opened with OpenFile. False with errno set.
  bool Stat(const char* relative, struct stat* status) const;

  // Test hook: walks paths one component at a time even where openat2 exists.
  void UseComponentWalkForTest() { m_walk = true; }

 private:
  struct Descriptor {
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
  };
  using Shared = std::shared_ptr<const Descriptor>;

  // The root's descriptor, opened when there is none; null (errno set) when it cannot be.
  Shared Root() const;
  // The root's descriptor, opened again when `stale` is the one kept and its folder has been
  // removed; null when it was not stale.
  Shared Reopen(const Shared& stale) const;
  // Runs attempt(root descriptor); when it fails with ENOENT and the root was removed and
  // made again, once more on the new root. attempt's result, negative with errno set on failure.
  template <class Attempt>
  int Beneath(Attempt attempt) const;
  int Open(const char* relative, bool folder, struct stat* status) const;
  int OpenBeneath(int root, const char* relative, int flags) const;

  mutable std::mutex m_lock;
  std::string m_path;
  mutable Shared m_root;
  bool m_walk = false;
};

}  // namespace zv::platform
