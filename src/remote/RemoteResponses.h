// CZvRemoteResponses: the handling of a remote station's responses for one remote site's
// provider. Each response is checked against the request in flight; a Create or Close moves its
// handle's state on; list entries (sites, dates, sessions) are checked and placed into the
// cache; a page of session records is handed back to be written into the cache outside the
// lock and finished under it again; a background or a picture is written into the cache. It
// also asks for what a reader is about to want (the next pages of a session's records, the next
// picture of one read in order), after a response and after the provider's reads alike, and
// says whose readers are to be told that a read may go on.
//
// Owned by value by CZvReportRemoteProvider, which routes the network callbacks to it and tells
// the readers. It keeps nothing of its own: it reaches the provider's handles, clock and
// connection through CZvRemoteResponseHost and uses the provider's cache layout and request
// queue, handed in at construction. Locks: the provider's lock guards the handles' remote info
// and the request in flight; every call is made with it held, except Place, which writes a
// response's session records into the cache without it (only the socket thread places them).
// Called on the client socket's thread (responses) and on readers' threads (read-ahead).
#pragma once

#include <cstdint>
#include <memory>

#include "clientprovider/ReadApi.h"
#include "remote/HandleRemoteInfo.h"
#include "remote/RemoteCacheFile.h"
#include "remote/RemoteCacheLayout.h"
#include "remote/RemoteRequestQueue.h"
#include "remote/RemoteResponseHost.h"

class CZvRemoteResponses {
 public:
  // What readers are told after a response: the type and stamp of the handle it answered.
  struct Update {
    bool raised = false;
    int type = 0;
    ReportStamp stamp{};
  };
  // Session records a response brought, to be written into the cache after the lock is
  // released (records points into the response, which lives until the caller returns), then
  // finished under the lock again.
  struct Placement {
    bool wanted = false;
    int handle = -1;
    HandleInfo record{};  // the handle's entry when the response came
    int64_t position = 0;
    const uint8_t* records = nullptr;
    uint32_t count = 0;
    bool overwrite = false;
    std::shared_ptr<CZvRemoteCacheFile> file;  // the handle's kept file; null: none kept
    const char* function = nullptr;            // the log lines' function
  };

  // owner: the object the log lines name (the provider).
  CZvRemoteResponses(CZvRemoteResponseHost& host, CZvRemoteRequestQueue& requests,
                     CZvRemoteCacheLayout& cache, const void* owner)
      : m_host(host), m_requests(requests), m_cache(cache), m_owner(owner) {}

  // One response body; length is the frame's total length, header included. Settles the
  // request in flight, places what the response brings (records to write go to *placement),
  // says in *update whose readers to tell, and dispatches the next request: its result.
  // Caller holds the lock.
  int Dispatch(const void* body, int length, Update* update, Placement* placement);
  // Writes the placement's records into the cache. Caller does not hold the lock. Whether they
  // were placed.
  bool Place(const Placement& placement);
  // After the placement: the handle (if it is still the same) knows what its file holds now,
  // or stops reading ahead when the records could not be placed. Caller holds the lock.
  void FinishPlacement(const Placement& placement, bool placed);

  // Asks for the records from next on (the first the cache lacks, or for a session that may
  // still change the first not fetched again) when the handle's CZvReadAhead wants them for a
  // read that ended at readEnd and no other request is wanted for the handle. Caller holds
  // the lock. True when a request was set up (the caller dispatches it).
  bool ReadAheadRecords(const HandleInfo& record, HandleRemoteInfo* info, int64_t next,
                        int64_t readEnd);
  // Asks for picture number when the handle's CZvReadAhead takes it and it is neither cached
  // nor known to be missing. Caller holds the lock. True when a request was set up.
  bool ReadAheadPicture(const HandleInfo& record, HandleRemoteInfo* info, int64_t number);

 private:
  // The request in flight could not be answered as asked: stop fetching for its handle.
  void GiveUpRequest(int handle);
  // The response of type does not answer the request in flight as asked: logged, and the
  // request given up.
  void RefuseMalformed(const char* function, uint32_t type);
  // The handle of the request in flight and its remote info; null (after the warning when no
  // request was ever sent) when it is gone.
  HandleInfo* CurrentRecord(const char* function, HandleRemoteInfo** info);
  void DispatchCreate(const uint8_t* body, size_t length);
  void DispatchClose(const uint8_t* body, size_t length);
  void DispatchList(const uint8_t* body, size_t length, uint32_t type, const char* function,
                    Placement* placement);
  void DispatchBackground(const uint8_t* body, size_t length);
  void DispatchImage(const uint8_t* body, size_t length);
  // List records from the station, checked and placed into the cache.
  bool PlaceList(const HandleInfo& record, uint32_t type, const uint8_t* records, uint32_t n);

  CZvRemoteResponseHost& m_host;
  CZvRemoteRequestQueue& m_requests;
  CZvRemoteCacheLayout& m_cache;
  const void* m_owner;
};
