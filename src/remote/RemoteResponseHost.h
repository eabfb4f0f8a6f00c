// CZvRemoteResponseHost: what placing the remote station's responses (CZvRemoteResponses) needs
// of the remote site's provider that keeps the handles: an open handle's entry, releasing an
// entry, the next request, the clock, the connected state, and a way to tell its reads that the
// cache or a handle's state changed. The provider implements it and owns the CZvRemoteResponses
// that holds a reference to it. Every call is made with the provider's lock held, on the thread
// that holds it (a reader's, or the client socket's).
#pragma once

#include <cstdint>

#include "clientprovider/ReadApi.h"

class CZvRemoteResponseHost {
 public:
  virtual ~CZvRemoteResponseHost() = default;
  // The entry of an open handle; null when there is none.
  virtual HandleInfo* FindHandle(int handle) = 0;
  // Frees an entry without telling the remote station.
  virtual void Release(int handle, HandleInfo* record) = 0;
  // Sends the next request if none is in flight; the result of the dispatch.
  virtual int DispatchTaskList() = 0;
  // The monotonic clock in milliseconds.
  virtual int64_t Now() const = 0;
  // The site's client socket is connected.
  virtual bool SiteConnected() const = 0;
  // The cache or a handle's remote state changed: reads look at the cache again rather than
  // trusting what they saw.
  virtual void NoteChange() = 0;
};
