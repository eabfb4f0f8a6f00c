// CZvReportRemoteProvider: the reading side of remote access, one per configured remote site.
// To its readers (the report dialog, the remote client) it is a loader provider named after
// the site. It answers every read from a cache below its cache root, laid out like the local
// archive with one extra level for the handle's site path and three list files of its own
// (site.dat, date.dat, time.dat). What the cache lacks it asks the remote station for with the
// requests of the report protocol, one request at a time, through the virtual Send; each
// response (DispatchPacket) is written into the cache and readers see it on a later call.
// Reads never wait for the network. What a reader is about to want is asked for ahead of it
// (the next pages of a session's records, the next picture of one read in order), so that the
// transfer overlaps the reader's own work.
//
// Connection handling: requests go out only while the site is connected (DispatchConnect).
// A disconnect clears the request in flight and forgets the remote station's handles: every
// handle that is still wanted is created again on the next connection (the remote station may
// have restarted, so an old handle number could name somebody else's handle there), lost reads
// are asked again, and handles that were being closed are released at once. The transport
// must drop bytes still queued for the old connection once DispatchConnect(0) has returned
// (the wrapper does), so that each connection carries at most one request and its response.
//
// Pacing, freshness and the first connection: a handle whose request was answered "more" with
// nothing is asked again only when its CZvRepeatPacer says so (on a later read or response).
// Handles on a session that may still be recording (CZvLiveSession) are read from the station
// again while it is connected and their records rewritten in the cache. While the site is not
// connected, for its connect wait from the start and from each drop (CZvConnectWait), reads
// answer "more" with what the cache holds rather than taking the cache as complete; once the
// wait has passed, a read that comes to the end of what the cache holds answers
// RESULT_FAILED (with the records it found), never RESULT_DONE: the site may hold more. A
// relay thus never answers "nothing" for a site it has not reached, and a station that
// answers a list or records request RESULT_FAILED (a relay whose site is out of reach, records
// it cannot read) is passed on the same way (HandleRemoteInfo::failed). Dates and stamps
// received in lists are checked (CZvRemoteStampCheck) before they are cached. The cache files
// themselves are CZvRemoteCacheLayout's.
//
// The requests (the handles waiting for one, the request in flight) are CZvRemoteRequestQueue's;
// the responses are CZvRemoteResponses's (placing them, read-ahead), which reaches the handles
// through CZvRemoteResponseHost; the provider routes the network callbacks to it and tells the
// readers. The handle table (the loader-client base's) and the connection are in
// ZvReportRemoteProvider.cpp, the reads in ZvReportRemoteProviderReads.cpp.
//
// Owned by the storage root inside CZvReportRemoteProviderEx. Locks: the handle table's lock
// (the loader-client side, recursive) guards every member below and is held by every
// operation, except while a read reads or decodes its cache file, while a response's session
// records are written into the cache and while a request made under it is handed to Send (it
// waits in CZvRemoteOutbox meanwhile): each happens between two holds, so that reads,
// placements and the next request go on side by side (a session whose records are being placed
// has an open handle, so the pruner leaves it alone). The request queue's handle list has its
// own lock, taken inside it. Readers call from their threads, DispatchPacket and
// DispatchConnect come on the client socket's thread, WithCacheLocked on the local archive's
// history thread (through CZvRemoteCachePruner). The OnUpdate that DispatchPacket and
// DispatchConnect raise for the readers runs on the socket thread after the handle table's
// lock is released (under the reader list's lock only).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "clientprovider/ZvReportLoaderProvider.h"
#include "foundation/ZvList.h"
#include "platform/Path.h"
#include "remote/ConnectWait.h"
#include "remote/HandleRemoteInfo.h"
#include "remote/RemoteCacheLayout.h"
#include "remote/RemoteCacheOwner.h"
#include "remote/RemoteOutbox.h"
#include "remote/RemoteRequestQueue.h"
#include "remote/RemoteResponseHost.h"
#include "remote/RemoteResponses.h"
#include "zvreport/PlatformTypes.h"

class CZvReportRemoteProvider : public CZvReportLoaderProvider,
                                public CZvRemoteCacheOwner,
                                private CZvRemoteResponseHost {
 public:
  // Records fetched per list request (sites, dates, sessions).
  static constexpr int kListFetchCount = 10;
  static constexpr const char* kSiteListFile = CZvRemoteCacheLayout::kSiteListFile;
  static constexpr const char* kDateListFile = CZvRemoteCacheLayout::kDateListFile;
  static constexpr const char* kTimeListFile = CZvRemoteCacheLayout::kTimeListFile;
  // A monotonic clock in milliseconds (pacing, connect wait, freshness).
  using Clock = std::function<int64_t()>;

  CZvReportRemoteProvider();
  ~CZvReportRemoteProvider() override;

  // Sets the cache root (created with its parents when missing) and the provider's name.
  // Until it is called the provider has no cache: reads find nothing, responses are dropped.
  int Create(const char* name, const char* cacheRoot);
  // The site's client socket connected (1) or lost its connection (0); readers are then told
  // with OnUpdate(READ_SITE, 0, zero stamp). 1.
  int DispatchConnect(int connected);
  // One response body; length is the frame's total length, header included. Returns the
  // result of the task dispatch that follows. Once the response is in the cache (and the lock
  // released), readers are told with OnUpdate(type, 0, stamp) of the handle it answered, so
  // that a reader can sleep until a read may go on instead of polling.
  int DispatchPacket(const void* body, int length);
  // Hands one request body to the transport: non-zero when it was taken (queued or sent),
  // 0 when not. This version has no transport and returns 0.
  virtual int Send(const void* body, int length);

  // The handle table: opens a handle and queues its Create; closes it (released once the
  // remote station has closed its side, at once when it holds nothing for it).
  int ReadCreate(int type, const char* path, const ReportStamp* stamp, int* handle,
                 int parent) override;
  int ReadClose(int handle) override;
  void OnReadCreate(HandleInfo* record) override;
  void OnReadClose(HandleInfo* record) override;

  int DoReadSite(int providerHandle, int64_t* position, char* names, int maxCount,
                 int* count) override;
  int DoReadSiteDate(int providerHandle, int64_t* position, ReportDate* dates, int maxCount,
                     int* count) override;
  int DoReadSiteDateTime(int providerHandle, int64_t* position, ReportStamp* stamps,
                         int maxCount, int* count) override;
  int DoReadSiteDateTimeBackground(int providerHandle, CZvImageJPEG* image) override;
  int DoReadSiteDateTimeFilterEvent(int providerHandle, int64_t* position, void* records,
                                    int maxCount, int* count) override;
  int DoReadSiteDateTimeFilterSource(int providerHandle, int64_t* position, void* records,
                                     int maxCount, int* count) override;
  int DoReadSiteDateTimeEvent(int providerHandle, int64_t* position, void* records,
                              int maxCount, int* count) override;
  int DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                              CZvImageJPEG* image) override;

  // How long reads wait for the site while it is not connected before the cache alone answers
  // them (CZvConnectWait::kDefaultWaitMs unless set), counted from Create and from each drop.
  void SetConnectWait(int64_t ms);
  // From now on the cache alone answers every read, connected or not, as for a site out of
  // reach: a reader's deadline passed while the site still owed an answer. For good.
  void AnswerFromCache();
  // Test hook, set before Create: the monotonic clock.
  void SetClockForTest(Clock clock);

  // The cache pruner's view (CZvRemoteCacheOwner): the root; maintenance of the cache's files
  // (retention by age and by space) run under the lock, so that no response is placed into a
  // list while it is rewritten.
  const char* CacheRoot() const override { return m_cache.Root(); }
  int WithCacheLocked(const std::function<int()>& work) override;
  bool IsSessionInUse(const char* dateFolder, const ReportStamp& stamp) override;

  // For tests, tools and the storage root: the state seen under the lock.
  const char* GetCacheRoot() const { return m_cache.Root(); }
  int IsConnected();
  // The site has been connected at least once since Create.
  int HasConnected();
  // The connect wait since Create or the last drop has passed (whether or not the site is
  // connected).
  int ConnectWaitPassed();
  int IsRequestInFlight();
  // The remote info of an open handle, copied; false when there is none.
  bool GetRemoteInfo(int handle, HandleRemoteInfo* info);

 protected:
  // Sends the next request if none is in flight: the most recently touched handle that needs
  // one goes first. Caller holds the lock.
  int DispatchTaskList() override;

 private:
  std::recursive_mutex& Lock() { return CZvReportLoaderClient::LinkLock(); }
  // The lock, held for a scope in which a request may be made: the request waits in the
  // outbox and leaves once the outermost such scope has released the lock (SendWaiting).
  class SendingLock {
   public:
    explicit SendingLock(CZvReportRemoteProvider* provider) : m_provider(provider) {
      m_provider->Lock().lock();
      ++m_provider->m_sendLater;
    }
    ~SendingLock() {
      // Only the thread that made the request hands it over: others never wait for that.
      const bool send = --m_provider->m_sendLater == 0 && m_provider->m_madeRequest;
      if (send) m_provider->m_madeRequest = false;
      m_provider->Lock().unlock();
      if (send) m_provider->SendWaiting();
    }
    SendingLock(const SendingLock&) = delete;
    SendingLock& operator=(const SendingLock&) = delete;

   private:
    CZvReportRemoteProvider* m_provider;
  };
  // Hands the request waiting in the outbox to Send; one that is not taken is undone.
  void SendWaiting();
  // The request that serves a handle type: ReadSite (2) for READ_SITE (0) up to
  // ReadSiteDateTimeImage (9) for READ_SITE_DATE_TIME_IMAGE (7).
  static uint32_t MessageOf(int type) { return CZvRemoteRequestQueue::MessageOf(type); }
  // The responses' view of the handles (CZvRemoteResponseHost), under the lock.
  HandleInfo* FindHandle(int handle) override { return GetHandleInfo(handle); }
  bool SiteConnected() const override { return m_connected != 0; }
  void NoteChange() override { ++m_changes; }
  // Frees an entry here without telling the remote station. Caller holds the lock.
  void Release(int handle, HandleInfo* record) override;
  void MoveToTail(HandleRemoteInfo* info);
  // The handle is served from the cache alone.
  bool IsComplete(const HandleRemoteInfo* info) const;
  // Forgets everything the remote station held for the old connection.
  void ForgetConnection();

  int64_t Now() const override;

  // What a read saw of its handle in its first step.
  struct CacheLook {
    int64_t position;  // where the read starts
    int maxCount;
    bool complete = false;  // the remote station has nothing more for the handle
    uint64_t changes = 0;   // m_changes then
    bool live = false;      // connected, and the handle's session may still change
    bool fresh = false;     // a live handle's last refresh answers this read
    bool freshDone = false;
    bool failed = false;     // the end of the cache is not the end of the data
    int64_t cachedEnd = -1;  // the file was not opened: it holds this many records
    ReportDate date{};       // the handle's date
    int64_t known = 0;       // the records the file is known to hold
    std::shared_ptr<CZvRemoteCacheFile> file = nullptr;  // the kept session-record file
  };
  // A read's first step, under the lock: checks the handle and its type and finds its cache
  // file (path[0] == 0 when it has none). RESULT_DONE when the cache is to be read; the
  // error otherwise; RESULT_MORE when the same read found nothing last time and no response
  // or connection change has come since (the file is not opened again).
  int FindCacheFile(int handle, int type, const char* name, char* path, CacheLook* look);
  // A read's last step, under the lock, after it found `found` records: unless the handle
  // completed meanwhile, lets ask set up its next request and dispatches the task list.
  // RESULT_MORE, or RESULT_BAD_HANDLE when the handle was closed meanwhile.
  int AskForMore(int handle, int type, const CacheLook& look, int found,
                 const std::function<void(HandleRemoteInfo*)>& ask);
  // A read found fewer records in the handle's session-record file than it is known to hold:
  // the cache lost them. Forgets what the handle had of the station and the file, so that they
  // are fetched again. True when they can be (connected, the handle open there).
  bool OnCacheLost(int handle, int type, const char* function);
  // Keeps what a read of a session-record file saw of its end (see cachedEnd); a read that
  // found all it asked for (ending at readEnd) reads ahead.
  void NoteCachedEnd(int handle, int type, int64_t end, uint64_t changes, int64_t readEnd);
  // The paged reads of the three list files and the three session-record files.
  int ReadList(int handle, int type, int64_t* position, void* out, int maxCount, int* count,
               const char* function, bool trace);
  int ReadSessionRecords(int handle, int type, int64_t* position, void* out, int maxCount,
                         int* count, const char* function, const char* failure);

  static constexpr size_t kPath = zv::platform::kMaxPath;

  CZvRemoteCacheLayout m_cache;
  CZvConnectWait m_connectWait;
  Clock m_clock;
  CZvRemoteRequestQueue m_requests;
  CZvRemoteResponses m_responses{*this, m_requests, m_cache, this};
  CZvRemoteOutbox m_outbox;
  int m_sendLater = 0;  // SendingLock scopes open (on the thread that holds the lock)
  bool m_madeRequest = false;  // a request was put into the outbox in those scopes
  int m_connected = 0;
  uint64_t m_changes = 0;  // responses and connection changes seen
};
