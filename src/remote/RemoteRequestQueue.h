// CZvRemoteRequestQueue: the requests of one remote site's provider. It holds the handles that
// may want a request (most recently touched last), the one request in flight on the connection
// (its handle, type, position, and whether it fetches records again) and makes the next request:
// the most recently touched handle that needs one goes first (its Create, its Close, or the read
// its reads set up in its HandleRemoteInfo).
//
// Owned by value by CZvReportRemoteProvider, whose lock guards the in-flight state and every
// HandleRemoteInfo; the handle list has its own lock as well (taken inside the provider's). Called
// from the provider's callers' threads under the provider's lock.
#pragma once

#include <cstdint>
#include <functional>

#include "clientprovider/ZvReportLoaderProvider.h"
#include "foundation/ZvList.h"
#include "remote/HandleRemoteInfo.h"

class CZvRemoteRequestQueue {
 public:
  // The request that serves a handle type: ReadSite (2) for READ_SITE (0) up to
  // ReadSiteDateTimeImage (9) for READ_SITE_DATE_TIME_IMAGE (7).
  static uint32_t MessageOf(int type) { return static_cast<uint32_t>(type) + 2; }

  // The handle list: a handle joins when it is opened, moves to the tail when it is touched
  // and leaves when it is released. Add returns null when no entry could be allocated.
  CZvList<int>::Node* Add(int handle);
  void Remove(CZvList<int>::Node* node);
  bool MoveToTail(CZvList<int>::Node* node);
  void RemoveAll();

  // Sends the next request unless one is in flight: find gives a handle's entry (null when it
  // is gone), send hands a request body to the transport (non-zero when taken). A request that
  // is not taken is undone, so that it is made again on a later call. 1 when a request is in
  // flight or was made; 0 when the list is empty. owner: the object the log lines name.
  int Dispatch(const std::function<HandleInfo*(int)>& find,
               const std::function<int(const void*, int)>& send, int64_t now, const void* owner);
  // The number of the last request made (counted from 1).
  uint64_t Number() const { return m_number; }
  // The request with that number, which send took to hand over later, was not taken by the
  // transport: undone as if send had refused it, while it is still the one in flight (what its
  // handle's reads changed meanwhile is kept).
  void Unsent(uint64_t number, const std::function<HandleInfo*(int)>& find, const void* owner);

  // The request in flight.
  bool InFlight() const { return m_inFlight != 0; }
  int CurrentHandle() const { return m_currentHandle; }
  uint32_t Type() const { return m_type; }
  int64_t Position() const { return m_position; }
  bool Refresh() const { return m_refresh != 0; }
  // A response came, or the connection went: nothing is in flight any more. Whether something was.
  bool Settle() {
    const bool was = m_inFlight != 0;
    m_inFlight = 0;
    return was;
  }

 private:
  // The request the handle needs now into body (at least CreateRequest::kSize bytes): its
  // length (0: none), type and position; the handle's state moves on as if it was sent.
  static size_t Make(int handle, HandleInfo* record, HandleRemoteInfo* info, int64_t now,
                     uint8_t* body, uint32_t* type, int64_t* position, const void* owner);
  // Undoes the request in flight on its handle's info, and logs it.
  void Undo(HandleRemoteInfo* info, const void* owner);

  // The handle's state before and after the request in flight was made.
  struct Made {
    int state = 0, close = 0, pending = 0;
    int madeState = 0, madeClose = 0;
  };

  CZvLockedList<int> m_taskList;
  int m_currentHandle = -1;
  int m_inFlight = 0;
  uint32_t m_type = 0;
  int64_t m_position = 0;
  int m_refresh = 0;  // the request in flight fetches records again
  uint64_t m_number = 0;
  Made m_made;
};
