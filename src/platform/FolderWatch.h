// A watch of folders for change (inotify): a file made, written, moved in or removed in any
// folder added, and a wake that another thread raises, so that one thread can sleep until
// either comes or a timeout passes. Folders are watched by path, not below it: a caller that
// wants a subfolder followed adds it when it appears (adding a folder twice is harmless).
//
// Owned by one holder; Add, Forget and Wait on the holder's thread; Wake from any thread. The
// descriptors live as long as the object.
#pragma once

#include <string>

#include "platform/Event.h"

namespace zv::platform {

class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool IsValid() const { return m_fd >= 0 && m_wake.IsValid(); }
  // Watches a folder; false with errno set when it cannot (missing, not a folder, the
  // process's inotify bound reached).
  bool Add(const std::string& folder);
  // Stops watching every folder added.
  void ForgetAll();
  // Sleeps up to timeoutMs (-1: no limit) until a watched folder changed or Wake was called;
  // true when one of them came (the changes are read and dropped: the caller looks again).
  bool Wait(int timeoutMs);
  void Wake() { m_wake.Set(); }

 private:
  int m_fd = -1;
  Event m_wake{false};
};

}  // namespace zv::platform
