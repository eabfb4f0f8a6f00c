// HandleRemoteInfo: the remote state of one handle of a remote site's provider (what the
// remote station holds for it, what is asked for it and what its reads saw of the cache), kept
// in HandleInfo::context. Allocated and freed by CZvReportRemoteProvider with the handle's entry;
// a plain value guarded by the provider's lock, used by the threads that call the provider.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "clientprovider/ReadApi.h"
#include "foundation/ZvList.h"
#include "remote/LiveSession.h"
#include "remote/ReadAhead.h"
#include "remote/RemoteCacheFile.h"
#include "remote/RepeatPacer.h"

// The remote state of one handle, kept in HandleInfo::context.
struct HandleRemoteInfo {
  // The remote state kept in an entry's context; null for a null entry or one without.
  static HandleRemoteInfo* Of(HandleInfo* record) {
    return record ? reinterpret_cast<HandleRemoteInfo*>(record->context) : nullptr;
  }

  // state
  static constexpr int kNew = 0;         // Create not sent
  static constexpr int kCreateSent = 1;  // Create in flight
  static constexpr int kOpen = 2;        // Create answered with RESULT_DONE
  static constexpr int kFailed = 3;      // Create answered with another result
  // close
  static constexpr int kCloseNone = 0;
  static constexpr int kCloseCalled = 1;  // ReadClose called, Close not sent yet
  static constexpr int kCloseSent = 2;

  int state = kNew;
  int close = kCloseNone;
  int complete = 0;  // the remote station has nothing more for this handle
  CZvList<int>::Node* taskNode = nullptr;
  int pending = 0;  // a read call wants a request (types 3 to 7)
  int64_t fetchPosition = 0;  // position or picture number of the next request
  int fetchCount = 0;         // record count of the next request
  int64_t failedPicture = -1;  // a picture the remote station answered it does not have
  // The remote station answered the last list or records request RESULT_FAILED (a relay whose
  // site is out of reach, records it cannot read): a read that comes to the end of what the
  // cache holds fails as it did there.
  int failed = 0;
  // The last read that found nothing and asked for more: its start, its count and the
  // provider's change count then (all ones: none).
  uint64_t idleChanges = ~uint64_t{0};
  int64_t idlePosition = -1;
  int idleCount = 0;
  CZvRepeatPacer pacer;  // repeats after an empty "more"
  bool live = false;     // a session that may still change: refreshed while connected
  int refresh = 0;       // the next request fetches records again (types 4 to 6, live)
  CZvFreshRange fresh;   // what the last refresh brought
  // The records the session-record file held when a read last opened it, and the provider's
  // change count then: until a response or a connection change comes, a read that starts at
  // or beyond them need not open the file to find nothing.
  int64_t cachedEnd = -1;
  uint64_t cachedEndChanges = ~uint64_t{0};
  CZvReadAhead ahead;  // what is fetched ahead of the handle's readers
  // The records the session-record file is known to hold: placed there by the handle's
  // responses or seen there by its reads. A read that finds fewer knows that the cache lost
  // them (the session was deleted, or its file replaced) and does not take the rest as empty.
  int64_t known = 0;
  // A response's records from here on are being written into the cache outside the lock
  // (-1: none): a read that wants any of them is answered "more" and told once they are there.
  int64_t placingFrom = -1;
  // The session-record file, kept open from the handle's first read (for reading) and its
  // first placed response (for writing) to its close (session record types only; shared with
  // a read under way outside the lock).
  std::shared_ptr<CZvRemoteCacheFile> file;
  // The handle's cache file below the cache root, as its reads name it (worked out once: the
  // handle's path and stamp do not change).
  std::string relativeFile;
};
