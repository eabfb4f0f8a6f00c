#include "remote/ZvReportRemoteProvider.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <new>

#include <unistd.h>

#include "format/ReportFormat.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"
#include "remote/RemoteCachePruner.h"
#include "remote/RemoteStampCheck.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::net;
using zv::platform::IsSafeRelativePath;

namespace {

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The request that serves a handle type: ReadSite (2) for READ_SITE (0) up to
// ReadSiteDateTimeImage (9) for READ_SITE_DATE_TIME_IMAGE (7).
uint32_t MessageOf(int type) { return static_cast<uint32_t>(type) + 2; }

bool InRange(int result) { return result >= RESULT_NO_PROVIDER && result <= RESULT_NO_HANDLE; }

size_t RecordSizeOf(int type) { return CZvRemoteCacheLayout::RecordSize(type); }
const char* RecordFileOf(int type) { return CZvRemoteCacheLayout::RecordFile(type); }
int LevelsOf(int type) { return CZvRemoteCacheLayout::Levels(type); }

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CZvReportRemoteProvider::CZvReportRemoteProvider() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::CZvReportRemoteProvider", "");
}

CZvReportRemoteProvider::~CZvReportRemoteProvider() {
  // Readers first, so that no read comes in while the entries go.
  ClientLink::Unlink(nullptr);
  {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    for (int i = 0; i < m_handles.GetCount(); ++i) {
      HandleInfo& record = m_handles.GetAt(i);
      if (record.inUse) Release(i, &record);
    }
    std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
    m_taskList.RemoveAll();
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::~CZvReportRemoteProvider",
                 "");
}

int CZvReportRemoteProvider::Create(const char* name, const char* cacheRoot) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  m_cache.SetRoot(cacheRoot);
  m_connectWait.Start(Now());
  SetName(name);
  return 1;
}

void CZvReportRemoteProvider::SetConnectWait(int64_t ms) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  m_connectWait.SetWait(ms);
}

void CZvReportRemoteProvider::SetClockForTest(Clock clock) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  m_clock = std::move(clock);
}

int64_t CZvReportRemoteProvider::Now() const { return m_clock ? m_clock() : SteadyMs(); }

int CZvReportRemoteProvider::HasConnected() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return m_connectWait.HasConnected() ? 1 : 0;
}

int CZvReportRemoteProvider::ConnectWaitPassed() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return m_connectWait.HasPassed(Now()) ? 1 : 0;
}

int CZvReportRemoteProvider::PruneCache(const SYSTEMTIME& now, int retentionDays, bool dryRun) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return CZvRemoteCachePruner::PruneRoot(m_cache.Root(), now, retentionDays, dryRun, this);
}

int CZvReportRemoteProvider::WithCacheLocked(const std::function<int()>& work) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return work();
}

int CZvReportRemoteProvider::Send(const void*, int) { return 0; }

int CZvReportRemoteProvider::IsConnected() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return m_connected;
}

int CZvReportRemoteProvider::IsRequestInFlight() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return m_requestInFlight;
}

bool CZvReportRemoteProvider::GetRemoteInfo(int handle, HandleRemoteInfo* info) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  const HandleRemoteInfo* found = RemoteInfo(GetHandleInfo(handle));
  if (found == nullptr || info == nullptr) return false;
  *info = *found;
  return true;
}

HandleRemoteInfo* CZvReportRemoteProvider::RemoteInfo(HandleInfo* record) const {
  return record ? reinterpret_cast<HandleRemoteInfo*>(record->context) : nullptr;
}

void CZvReportRemoteProvider::OnReadCreate(HandleInfo* record) {
  record->context = reinterpret_cast<uintptr_t>(new (std::nothrow) HandleRemoteInfo);
}

void CZvReportRemoteProvider::OnReadClose(HandleInfo* record) {
  delete reinterpret_cast<HandleRemoteInfo*>(record->context);
  record->context = 0;
}

void CZvReportRemoteProvider::Release(int handle, HandleInfo* record) {
  if (HandleRemoteInfo* info = RemoteInfo(record)) {
    std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
    m_taskList.Remove(info->taskNode);
    info->taskNode = nullptr;
  }
  record->providerHandle = -1;  // the remote station holds nothing for it (any more)
  CZvReportLoaderClient::ReadClose(handle);
}

void CZvReportRemoteProvider::MoveToTail(HandleRemoteInfo* info) {
  std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
  if (!m_taskList.MoveToTail(info->taskNode)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::MoveToTail",
                   "MoveToTail failed (%p)", static_cast<void*>(info->taskNode));
  }
}

bool CZvReportRemoteProvider::IsComplete(const HandleRemoteInfo* info) const {
  // Unconnected: the cache is all there is, unless the site may still be reached first.
  if (!m_connected) return !m_connectWait.IsWaiting(Now());
  switch (info->state) {
    case HandleRemoteInfo::kOpen: return info->complete != 0;
    case HandleRemoteInfo::kFailed: return true;
    default: return false;
  }
}

// ---- Handle table ----

int CZvReportRemoteProvider::ReadCreate(int type, const char* path, const ReportStamp* stamp,
                                        int* handle, int parent) {
  if (type < READ_SITE || type > READ_SITE_DATE_TIME_IMAGE) return RESULT_BAD_PARAMETER;
  if (type != READ_SITE && IsEmpty(path)) return RESULT_BAD_PARAMETER;
  // The path becomes folders below the cache root: nothing may lead out of it.
  if (!IsEmpty(path) && !IsSafeRelativePath(path)) return RESULT_BAD_PARAMETER;

  std::lock_guard<std::recursive_mutex> guard(Lock());
  const int result = CZvReportLoaderClient::ReadCreate(type, path, stamp, handle, parent);
  if (result != RESULT_DONE) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::ReadCreate",
                   "ReadCreate failed with %d", result);
    return result;
  }
  HandleInfo* record = GetHandleInfo(*handle);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::ReadCreate",
                 "Handle <%d>, type <%d>, path <%s>", *handle, type, record ? record->path : "");
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr) {
    if (record != nullptr) CZvReportLoaderClient::ReadClose(*handle);
    return RESULT_BAD_HANDLE;
  }
  *info = HandleRemoteInfo{};
  if (type <= READ_SITE_DATE_TIME) info->fetchCount = kListFetchCount;
  if (type >= READ_SITE_DATE_TIME_FILTER_EVENT && type <= READ_SITE_DATE_TIME_EVENT)
    info->live = CZvLiveSession::MayStillChange(m_cache, *record);
  {
    std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
    info->taskNode = m_taskList.Add(*handle);
  }
  if (info->taskNode == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::ReadCreate",
                   "Handle can't be allocated");
    Release(*handle, record);
    return RESULT_NO_HANDLE;
  }
  DispatchTaskList();
  return RESULT_DONE;
}

int CZvReportRemoteProvider::ReadClose(int handle) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::ReadClose", "Handle <%d>",
                 handle);
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(handle);
  if (record == nullptr) return RESULT_BAD_HANDLE;
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr) {
    record->providerHandle = -1;
    return CZvReportLoaderClient::ReadClose(handle);
  }
  if (info->close != HandleRemoteInfo::kCloseNone) return RESULT_DONE;  // already closing
  // The remote station holds nothing for a handle whose Create was never sent or was refused:
  // release it here. One with its Create in flight is released or closed when the answer
  // comes (or the connection drops).
  if (info->state == HandleRemoteInfo::kNew || info->state == HandleRemoteInfo::kFailed) {
    Release(handle, record);
    return RESULT_DONE;
  }
  info->close = HandleRemoteInfo::kCloseCalled;
  MoveToTail(info);
  DispatchTaskList();
  return RESULT_DONE;
}

// ---- Connection ----

int CZvReportRemoteProvider::DispatchConnect(int connected) {
  {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    ++m_changes;
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DispatchConnect", "%s",
                   connected ? "CONNECTED" : "DISCONNECTED");
    if (connected) {
      m_connected = 1;
      m_connectWait.OnConnected();
      DispatchTaskList();
    } else {
      m_connected = 0;
      ForgetConnection();
    }
  }
  // Reads answer differently now (from the cache alone while disconnected): readers that
  // wait for this site read again.
  const ReportStamp none{};
  OnUpdate(READ_SITE, 0, &none);
  return 1;
}

void CZvReportRemoteProvider::ForgetConnection() {
  const int lost = m_requestInFlight ? m_currentHandle : -1;
  const uint32_t lostType = m_requestType;
  m_requestInFlight = 0;
  for (int i = 0; i < m_handles.GetCount(); ++i) {
    HandleInfo& record = m_handles.GetAt(i);
    HandleRemoteInfo* info = record.inUse ? RemoteInfo(&record) : nullptr;
    if (info == nullptr) continue;
    if (info->close != HandleRemoteInfo::kCloseNone) {
      Release(i, &record);
      continue;
    }
    if (i == lost && lostType >= kMessageReadSiteDateTimeBackground) info->pending = 1;
    info->state = HandleRemoteInfo::kNew;
    info->complete = 0;
    info->failedPicture = -1;
    info->pacer.Reset();
    info->fresh.Forget();
    info->ahead.Stop();
    record.providerHandle = -1;
  }
}

// ---- Requests ----

int CZvReportRemoteProvider::DispatchTaskList() {
  if (m_requestInFlight) return 1;
  if (!m_connected) return 0;
  std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
  if (m_taskList.GetCount() == 0) return 0;

  for (CZvList<int>::Node* node = m_taskList.GetTailNode(); node != nullptr; node = node->prev) {
    const int handle = node->value;
    HandleInfo* record = GetHandleInfo(handle);
    if (record == nullptr) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::DispatchTaskList",
                     "Can't find handle info %d", handle);
      continue;
    }
    HandleRemoteInfo* info = RemoteInfo(record);
    if (info == nullptr) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::DispatchTaskList",
                     "Can't find handle remote info for handle %d", handle);
      continue;
    }
    m_currentHandle = handle;

    uint8_t body[CreateRequest::kSize];
    size_t length = 0;
    uint32_t type = 0;
    int64_t position = 0;
    const int previousState = info->state;
    const int previousClose = info->close;
    const int previousPending = info->pending;
    if (info->state == HandleRemoteInfo::kNew && info->close == HandleRemoteInfo::kCloseNone) {
      CreateRequest request;
      request.requesterHandle = handle;
      request.handleType = record->type;
      memcpy(request.path, record->path, sizeof request.path);
      request.stamp = record->stamp;
      request.Encode(body);
      length = CreateRequest::kSize;
      type = kMessageCreate;
      const ReportStamp& s = record->stamp;
      CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DispatchTaskList",
                     "DateTime %d/%d/%d %d:%d:%d", s.date.year, s.date.month, s.date.day, s.hour,
                     s.minute, s.second);
      info->state = HandleRemoteInfo::kCreateSent;
    } else if (info->state == HandleRemoteInfo::kOpen &&
               info->close == HandleRemoteInfo::kCloseCalled) {
      CloseRequest request;
      request.handle = record->providerHandle;
      request.Encode(body);
      length = CloseRequest::kSize;
      type = kMessageClose;
      info->close = HandleRemoteInfo::kCloseSent;
    } else if (info->state == HandleRemoteInfo::kOpen &&
               info->close == HandleRemoteInfo::kCloseNone && !info->complete) {
      type = MessageOf(record->type);
      if ((record->type <= READ_SITE_DATE_TIME || info->pending) && info->pacer.IsDue(Now())) {
        info->pending = 0;
        position = info->fetchPosition;
        if (type == kMessageReadSiteDateTimeBackground) {
          BackgroundRequest request;
          request.handle = record->providerHandle;
          request.Encode(body);
          length = BackgroundRequest::kSize;
        } else if (type == kMessageReadSiteDateTimeImage) {
          ImageRequest request;
          request.handle = record->providerHandle;
          request.number = info->fetchPosition;
          request.Encode(body);
          length = ImageRequest::kSize;
        } else {
          ListRequest request;
          request.messageType = type;
          request.handle = record->providerHandle;
          request.count = info->fetchCount;
          request.position = info->fetchPosition;
          request.Encode(body);
          length = ListRequest::kSize;
        }
      }
    }
    if (length == 0) continue;  // nothing to ask for this handle now

    m_requestInFlight = 1;
    m_requestType = type;
    m_requestPosition = position;
    m_requestRefresh = type >= kMessageReadSiteDateTimeFilterEvent &&
                       type <= kMessageReadSiteDateTimeEvent && info->refresh;
    if (!Send(body, static_cast<int>(length))) {
      // Nothing was taken: undo, so that the request is made again on a later dispatch.
      m_requestInFlight = 0;
      info->state = previousState;
      info->close = previousClose;
      info->pending = previousPending || type >= kMessageReadSiteDateTimeBackground;
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::DispatchTaskList",
                     "Can't find handle remote info for handle %d", handle);
    }
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DispatchTaskList",
                   "End (request <%d> was sent)", static_cast<int>(type));
    return 1;
  }
  return 1;
}

// ---- Responses ----

int CZvReportRemoteProvider::DispatchPacket(const void* body, int length) {
  Update update;
  int result;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    result = DispatchResponse(body, length, &update);
  }
  // Readers learn that a read can go on once the lock is released: a reader's own lock comes
  // before this provider's, and the reader may be waiting to read again right now.
  if (update.raised) OnUpdate(update.type, 0, &update.stamp);
  return result;
}

int CZvReportRemoteProvider::DispatchResponse(const void* body, int length, Update* update) {
  const uint8_t* bytes = static_cast<const uint8_t*>(body);
  const size_t bodyLength =
      length > static_cast<int>(kFrameHeaderSize) ? static_cast<size_t>(length) - kFrameHeaderSize : 0;
  ++m_changes;
  const int wasInFlight = m_requestInFlight;
  m_requestInFlight = 0;
  if (wasInFlight) {
    // Whatever this response brings (or ends), its handle's reader may read again.
    if (const HandleInfo* record = GetHandleInfo(m_currentHandle)) {
      update->raised = true;
      update->type = record->type;
      update->stamp = record->stamp;
    }
  }
  uint32_t type = 0;
  if (!PeekMessageType(bytes, bodyLength, &type)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::DispatchPacket",
                   "Response of %d bytes is malformed", length);
    if (wasInFlight) GiveUpRequest(m_currentHandle);
    return DispatchTaskList();
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DispatchPacket",
                 "Response <%d> was received", static_cast<int>(type));
  if (!wasInFlight) {
    // Nothing was asked on this connection: it answers nothing.
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportRemoteProvider::DispatchPacket",
                   "Packet destroyed without processing");
    return DispatchTaskList();
  }
  if (type >= kMessageTypeCount) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::DispatchPacket",
                   "Unknown response type %d", static_cast<int>(type));
    GiveUpRequest(m_currentHandle);
    return DispatchTaskList();
  }
  if (type != m_requestType) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::DispatchPacket",
                   "Response <%d> does not answer request <%d>", static_cast<int>(type),
                   static_cast<int>(m_requestType));
    GiveUpRequest(m_currentHandle);
    return DispatchTaskList();
  }
  switch (type) {
    case kMessageCreate: DispatchPacketCreate(bytes, bodyLength); break;
    case kMessageClose: DispatchPacketClose(bytes, bodyLength); break;
    case kMessageReadSite:
      DispatchPacketList(bytes, bodyLength, type, "CZvReportRemoteProvider::DispatchPacketReadSite");
      break;
    case kMessageReadSiteDate:
      DispatchPacketList(bytes, bodyLength, type,
                         "CZvReportRemoteProvider::DispatchPacketReadSiteDate");
      break;
    case kMessageReadSiteDateTime:
      DispatchPacketList(bytes, bodyLength, type,
                         "CZvReportRemoteProvider::DispatchPacketReadSiteDateTime");
      break;
    case kMessageReadSiteDateTimeBackground:
      DispatchPacketReadSiteDateTimeBackground(bytes, bodyLength);
      break;
    case kMessageReadSiteDateTimeFilterEvent:
      DispatchPacketList(bytes, bodyLength, type,
                         "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeFilterEvent");
      break;
    case kMessageReadSiteDateTimeFilterSource:
      DispatchPacketList(bytes, bodyLength, type,
                         "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeFilterSource");
      break;
    case kMessageReadSiteDateTimeEvent:
      DispatchPacketList(bytes, bodyLength, type,
                         "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeEvent");
      break;
    case kMessageReadSiteDateTimeImage: DispatchPacketReadSiteDateTimeImage(bytes, bodyLength); break;
    default: break;
  }
  return DispatchTaskList();
}

HandleInfo* CZvReportRemoteProvider::CurrentRecord(const char* function, HandleRemoteInfo** info) {
  if (m_currentHandle == -1) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, function, "Packet destroyed without processing");
    return nullptr;
  }
  HandleInfo* record = GetHandleInfo(m_currentHandle);
  *info = RemoteInfo(record);
  return *info ? record : nullptr;
}

void CZvReportRemoteProvider::GiveUpRequest(int handle) {
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr) return;
  if (info->state == HandleRemoteInfo::kCreateSent) {
    info->state = HandleRemoteInfo::kFailed;
    info->complete = 1;
    if (info->close != HandleRemoteInfo::kCloseNone) Release(handle, record);
  } else if (info->close == HandleRemoteInfo::kCloseSent) {
    Release(handle, record);
  } else {
    info->complete = 1;
  }
}

void CZvReportRemoteProvider::DispatchPacketCreate(const uint8_t* body, size_t length) {
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord("CZvReportRemoteProvider::DispatchPacketCreate", &info);
  if (record == nullptr) return;
  CreateResponse response;
  if (!CreateResponse::Decode(body, length, &response) ||
      info->state != HandleRemoteInfo::kCreateSent || !InRange(response.result)) {
    GiveUpRequest(m_currentHandle);
    return;
  }
  if (response.result == RESULT_DONE) {
    info->state = HandleRemoteInfo::kOpen;
    info->complete = 0;
    record->providerHandle = response.handle;
    return;
  }
  info->state = HandleRemoteInfo::kFailed;
  info->complete = 1;
  // A handle closed while its Create was on the way holds nothing at the remote station.
  if (info->close != HandleRemoteInfo::kCloseNone) Release(m_currentHandle, record);
}

void CZvReportRemoteProvider::DispatchPacketClose(const uint8_t* body, size_t length) {
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord("CZvReportRemoteProvider::DispatchPacketClose", &info);
  if (record == nullptr) return;
  CloseResponse response;
  if (!CloseResponse::Decode(body, length, &response) ||
      info->close != HandleRemoteInfo::kCloseSent) {
    GiveUpRequest(m_currentHandle);
    return;
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DispatchPacketClose",
                 "Handle %d", m_currentHandle);
  Release(m_currentHandle, record);
}

void CZvReportRemoteProvider::DispatchPacketList(const uint8_t* body, size_t length, uint32_t type,
                                                 const char* function) {
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord(function, &info);
  if (record == nullptr) return;
  ListResponse response;
  if (!ListResponse::Decode(body, length, &response) || response.position != m_requestPosition ||
      MessageOf(record->type) != type) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Response <%d> is malformed",
                   static_cast<int>(type));
    GiveUpRequest(m_currentHandle);
    return;
  }
  const int64_t now = Now();
  if (response.result == RESULT_MORE) info->pacer.OnAnswer(response.count > 0, now);
  else info->pacer.Reset();
  if (type <= kMessageReadSiteDateTime) {
    if (!PlaceList(*record, type, response.records, response.count)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, function, "Can't place to cache");
    }
    if (InRange(response.result)) {
      if (response.result == RESULT_MORE) {
        info->complete = 0;
        info->fetchPosition += response.count;
      } else {
        info->complete = 1;
      }
    }
    return;
  }
  if (m_requestRefresh) {
    // A session that may still change: the station's records replace the cached ones, and
    // the handle keeps asking while connected (its freshness decides when).
    info->fresh.OnRefreshed(response.position, response.count, response.result != RESULT_MORE,
                            now);
  } else if (InRange(response.result)) {
    info->complete = response.result == RESULT_MORE ? 0 : 1;
  }
  // The station has more: a read that asked for what came is answered, and the next records
  // are asked for ahead of the reader, before these are written, so that they travel
  // meanwhile. (Records that cannot be placed stop the streaming; a page that would then
  // leave a gap is refused, and the reads ask again from the cached end.)
  info->ahead.OnAnswer(response.result == RESULT_MORE && response.count > 0);
  if (response.result == RESULT_MORE && response.count > 0) {
    const int64_t next = response.position + response.count;
    if (info->pending && info->fetchPosition >= response.position && info->fetchPosition < next)
      info->pending = 0;
    ReadAheadRecords(*record, info, next, info->ahead.ReadTo());
    DispatchTaskList();
  }
  if (!m_cache.PlaceRecords(*record, record->type, response.position, response.records,
                            response.count, m_requestRefresh != 0)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, function, "Can't place to cache");
    info->ahead.Stop();
  }
}

void CZvReportRemoteProvider::ReadAheadRecords(const HandleInfo& record, HandleRemoteInfo* info,
                                               int64_t next, int64_t readEnd) {
  if (info->state != HandleRemoteInfo::kOpen || info->close != HandleRemoteInfo::kCloseNone ||
      info->complete || info->pending || !info->ahead.WantsRecords(next, readEnd))
    return;
  const int32_t most = ListResponse::MaxRecords(MessageOf(record.type));
  info->pending = 1;
  info->fetchPosition = next;
  info->fetchCount = info->ahead.Page() < most ? info->ahead.Page() : most;
  info->refresh = info->live && m_connected ? 1 : 0;
}

void CZvReportRemoteProvider::ReadAheadPicture(const HandleInfo& record, HandleRemoteInfo* info,
                                               int64_t number) {
  if (info->failedPicture == number || info->state != HandleRemoteInfo::kOpen ||
      info->close != HandleRemoteInfo::kCloseNone || info->pending || !m_connected ||
      !info->ahead.TakePicture(number))
    return;
  char folder[kPath];
  char file[kPath];
  if (!m_cache.PictureFile(record, number, folder, file) || access(file, F_OK) == 0) return;
  info->complete = 0;  // a picture handle's answers are per picture
  info->fetchPosition = number;
  info->fetchCount = 1;
  info->pending = 1;
}

bool CZvReportRemoteProvider::PlaceList(const HandleInfo& record, uint32_t type,
                                        const uint8_t* records, uint32_t n) {
  const int handleType = static_cast<int>(type) - 2;
  return m_cache.PlaceList(record, handleType, records, n, [&](const uint8_t* item) {
    bool valid = true;
    if (handleType == READ_SITE_DATE) {
      ReportDate date;
      memcpy(&date, item, sizeof date);
      valid = CZvRemoteStampCheck::IsValidDate(date);
    } else if (handleType == READ_SITE_DATE_TIME) {
      ReportStamp stamp;
      memcpy(&stamp, item, sizeof stamp);
      valid = CZvRemoteStampCheck::IsValidStamp(stamp);
    }
    if (!valid) {
      static CZvLogLimiter limiter;
      limiter.Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportRemoteProvider::PlaceList",
                  "Impossible %s %d/%d/%d %d:%d:%d from <%s> refused",
                  handleType == READ_SITE_DATE ? "date" : "session", item[0], item[1], item[2],
                  handleType == READ_SITE_DATE ? 0 : item[3],
                  handleType == READ_SITE_DATE ? 0 : item[4],
                  handleType == READ_SITE_DATE ? 0 : item[5], record.path);
    }
    return valid;
  });
}

void CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeBackground(const uint8_t* body,
                                                                       size_t length) {
  const char* function = "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeBackground";
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord(function, &info);
  if (record == nullptr) return;
  BackgroundResponse response;
  if (!BackgroundResponse::Decode(body, length, &response) ||
      record->type != READ_SITE_DATE_TIME_BACKGROUND) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Response <%d> is malformed",
                   static_cast<int>(kMessageReadSiteDateTimeBackground));
    GiveUpRequest(m_currentHandle);
    return;
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, function, "Buffer size %d",
                 static_cast<int>(response.length));
  if (InRange(response.result)) info->complete = response.result == RESULT_MORE ? 0 : 1;
  if (response.result != RESULT_DONE || response.length == 0) return;
  char folder[kPath];
  char file[kPath];
  if (!m_cache.Folder(*record, 2, folder) ||
      !m_cache.File(*record, 2, zv::archive::kBackgroundFile, file) ||
      !CZvRemoteCacheLayout::WritePicture(folder, file, response.bytes, response.length)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, function, "Can't place to cache");
  }
}

void CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeImage(const uint8_t* body,
                                                                  size_t length) {
  const char* function = "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeImage";
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord(function, &info);
  if (record == nullptr) return;
  ImageResponse response;
  if (!ImageResponse::Decode(body, length, &response) || response.number != m_requestPosition ||
      record->type != READ_SITE_DATE_TIME_IMAGE) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Response <%d> is malformed",
                   static_cast<int>(kMessageReadSiteDateTimeImage));
    GiveUpRequest(m_currentHandle);
    return;
  }
  if (!InRange(response.result)) return;
  info->complete = response.result == RESULT_MORE ? 0 : 1;
  if (response.result == RESULT_MORE) return;
  if (response.result != RESULT_DONE || response.length == 0) {
    // Known to be unavailable: the next read of this number answers RESULT_FAILED.
    info->failedPicture = response.number;
    return;
  }
  info->failedPicture = -1;
  // A read waiting for this picture is answered. The next one of a reader going through them
  // in order is asked for before this one is written, so that it travels meanwhile.
  if (info->pending && info->fetchPosition == response.number) info->pending = 0;
  ReadAheadPicture(*record, info, response.number + 1);
  DispatchTaskList();
  char folder[kPath];
  char file[kPath];
  if (!m_cache.PictureFile(*record, response.number, folder, file) ||
      !CZvRemoteCacheLayout::WritePicture(folder, file, response.bytes, response.length)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, function, "Can't place to cache");
  }
}

// ---- Reads ----

int CZvReportRemoteProvider::FindCacheFile(int handle, int type, const char* name, char* path,
                                           CacheLook* look) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr) return RESULT_BAD_HANDLE;
  if (record->type != type || (type != READ_SITE && record->path[0] == '\0'))
    return RESULT_BAD_PARAMETER;
  look->complete = IsComplete(info);
  look->changes = m_changes;
  if (type >= READ_SITE_DATE_TIME_FILTER_EVENT && type <= READ_SITE_DATE_TIME_EVENT)
    info->ahead.OnRead(look->position, look->maxCount);
  look->live = info->live && m_connected && info->state != HandleRemoteInfo::kFailed;
  if (look->live) {
    look->fresh = info->fresh.Covers(look->position, look->maxCount, Now());
    look->freshDone = info->fresh.Done();
  }
  if (!look->complete && info->idleChanges == m_changes && info->idlePosition == look->position &&
      info->idleCount == look->maxCount) {
    // The same read found nothing new last time, and no response has come since: the cache
    // holds nothing new for it and its request is still on its way (or waits for its pace).
    MoveToTail(info);
    DispatchTaskList();
    return RESULT_MORE;
  }
  if (type >= READ_SITE_DATE_TIME_FILTER_EVENT && type <= READ_SITE_DATE_TIME_EVENT &&
      info->cachedEndChanges == m_changes && look->position >= info->cachedEnd) {
    // Nothing was placed since the file was last read, and it held no records from here on.
    look->cachedEnd = info->cachedEnd;
    path[0] = '\0';
    return RESULT_DONE;
  }
  if (!m_cache.File(*record, LevelsOf(type), name, path)) path[0] = '\0';
  return RESULT_DONE;
}

void CZvReportRemoteProvider::NoteCachedEnd(int handle, int type, int64_t end, uint64_t changes,
                                            int64_t readEnd) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr || record->type != type) return;
  info->cachedEnd = end;
  info->cachedEndChanges = changes;
  if (readEnd < 0 || IsComplete(info)) return;
  // A session that may still change goes on from what was last fetched again.
  const bool live = info->live && m_connected;
  ReadAheadRecords(*record, info, live ? (info->fresh.Done() ? -1 : info->fresh.End()) : end,
                   readEnd);
  DispatchTaskList();
}

int CZvReportRemoteProvider::AskForMore(int handle, int type, const CacheLook& look, int found,
                                        const std::function<void(HandleRemoteInfo*)>& ask) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr || record->type != type) return RESULT_BAD_HANDLE;  // closed meanwhile
  // What completed while the cache was read is there for the next call.
  if (IsComplete(info)) return RESULT_MORE;
  MoveToTail(info);
  ask(info);
  info->idleChanges = found == 0 ? look.changes : ~uint64_t{0};
  info->idlePosition = look.position;
  info->idleCount = look.maxCount;
  DispatchTaskList();
  return RESULT_MORE;
}

int CZvReportRemoteProvider::ReadList(int handle, int type, int64_t* position, void* out,
                                      int maxCount, int* count, const char* function, bool trace,
                                      const char* failure) {
  if (position == nullptr || *position < 0 || out == nullptr || count == nullptr ||
      maxCount < 1)
    return RESULT_BAD_PARAMETER;
  if (trace) {
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, function, "Handle <%d>, pos <%lld>", handle,
                   static_cast<long long>(*position));
  }
  *count = 0;
  // The cache file is read outside the lock, so that responses are placed meanwhile; only
  // whole records below the file's size are read, and those are written before it grows.
  char path[kPath];
  CacheLook look{*position, maxCount};
  const int found = FindCacheFile(handle, type, RecordFileOf(type), path, &look);
  if (found != RESULT_DONE) return found;
  int64_t total = 0;
  if (path[0] != '\0')
    *count = CZvRemoteCacheLayout::Read(path, RecordSizeOf(type), position, out, maxCount, this,
                                        function, failure, &total);
  if (look.complete) return *count < maxCount ? RESULT_DONE : RESULT_MORE;
  return AskForMore(handle, type, look, *count,
                    [](HandleRemoteInfo* info) { info->fetchCount = kListFetchCount; });
}

int CZvReportRemoteProvider::ReadSessionRecords(int handle, int type, int64_t* position,
                                                void* out, int maxCount, int* count,
                                                const char* function, const char* failure) {
  if (position == nullptr || *position < 0 || out == nullptr || count == nullptr ||
      maxCount < 1)
    return RESULT_BAD_PARAMETER;
  *count = 0;
  char path[kPath];
  CacheLook look{*position, maxCount};
  const int found = FindCacheFile(handle, type, RecordFileOf(type), path, &look);
  if (found != RESULT_DONE) return found;
  const int64_t start = *position;
  int64_t cached = look.cachedEnd >= 0 ? look.cachedEnd : 0;
  if (path[0] != '\0') {
    *count = CZvRemoteCacheLayout::Read(path, RecordSizeOf(type), position, out, maxCount, this,
                                        function, failure, &cached);
    NoteCachedEnd(handle, type, cached, look.changes, *count == maxCount ? *position : -1);
  }
  if (look.complete) return *count < maxCount ? RESULT_DONE : RESULT_MORE;
  // A session that may still change: what the station sent lately answers; anything else is
  // asked again, from the read's start (or the cached end, so that no gap is left).
  if (look.live && look.fresh)
    return *count < maxCount && look.freshDone ? RESULT_DONE : RESULT_MORE;
  if (!look.live && *count == maxCount) return RESULT_MORE;  // all found: nothing to ask for
  // Otherwise ask for the records that directly follow the cached ones, up to the end of this
  // call's range, so that each arrives at its own record number (a response that overlaps
  // records placed meanwhile only adds what lies beyond them).
  const int64_t from = look.live && start < cached ? start : cached;
  int64_t wanted = start + maxCount - from;
  const int64_t most = ListResponse::MaxRecords(MessageOf(type));
  if (wanted > most) wanted = most;
  return AskForMore(handle, type, look, *count, [&](HandleRemoteInfo* info) {
    info->fetchPosition = from;
    info->fetchCount = static_cast<int>(wanted);
    info->pending = 1;
    info->refresh = look.live ? 1 : 0;
  });
}

int CZvReportRemoteProvider::DoReadSite(int providerHandle, int64_t* position, char* names,
                                        int maxCount, int* count) {
  return ReadList(providerHandle, READ_SITE, position, names, maxCount, count,
                  "CZvReportRemoteProvider::DoReadSite", true, "_Cache_Read_Site failed");
}

int CZvReportRemoteProvider::DoReadSiteDate(int providerHandle, int64_t* position,
                                            ReportDate* dates, int maxCount, int* count) {
  return ReadList(providerHandle, READ_SITE_DATE, position, dates, maxCount, count,
                  "CZvReportRemoteProvider::DoReadDate", true, "_Cache_Read_SiteDate failed");
}

int CZvReportRemoteProvider::DoReadSiteDateTime(int providerHandle, int64_t* position,
                                                ReportStamp* stamps, int maxCount, int* count) {
  return ReadList(providerHandle, READ_SITE_DATE_TIME, position, stamps, maxCount, count,
                  "CZvReportRemoteProvider::DoReadSiteDateTime", true,
                  "_Cache_Read_SiteDateTime failed");
}

int CZvReportRemoteProvider::DoReadSiteDateTimeFilterEvent(int providerHandle, int64_t* position,
                                                           void* records, int maxCount,
                                                           int* count) {
  return ReadSessionRecords(providerHandle, READ_SITE_DATE_TIME_FILTER_EVENT, position, records,
                            maxCount, count,
                            "CZvReportRemoteProvider::DoReadSiteDateTimeFilterEvent",
                            "_Cache_Read_SiteDateTimeFilterEvent failed");
}

int CZvReportRemoteProvider::DoReadSiteDateTimeFilterSource(int providerHandle,
                                                            int64_t* position, void* records,
                                                            int maxCount, int* count) {
  return ReadSessionRecords(providerHandle, READ_SITE_DATE_TIME_FILTER_SOURCE, position, records,
                            maxCount, count,
                            "CZvReportRemoteProvider::DoReadSiteDateTimeFilterSource",
                            "_Cache_Read_SiteDateTimeFilterSource failed");
}

int CZvReportRemoteProvider::DoReadSiteDateTimeEvent(int providerHandle, int64_t* position,
                                                     void* records, int maxCount, int* count) {
  return ReadSessionRecords(providerHandle, READ_SITE_DATE_TIME_EVENT, position, records,
                            maxCount, count, "CZvReportRemoteProvider::DoReadSiteDateTimeEvent",
                            "_Cache_Read_SiteDateTimeEvent failed");
}

int CZvReportRemoteProvider::DoReadSiteDateTimeBackground(int providerHandle,
                                                          CZvImageJPEG* image) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DoReadSiteDateTimeBackground",
                 "Handle <%d>", providerHandle);
  if (image == nullptr) return RESULT_BAD_PARAMETER;
  char path[kPath];
  CacheLook look{0, 1};
  const int found = FindCacheFile(providerHandle, READ_SITE_DATE_TIME_BACKGROUND,
                                  zv::archive::kBackgroundFile, path, &look);
  if (found != RESULT_DONE) return found;
  if (path[0] != '\0' && image->Load(path) == 1) return RESULT_DONE;
  if (look.complete) return RESULT_FAILED;
  return AskForMore(providerHandle, READ_SITE_DATE_TIME_BACKGROUND, look, 0,
                    [](HandleRemoteInfo* info) { info->pending = 1; });
}

int CZvReportRemoteProvider::DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                                                     CZvImageJPEG* image) {
  if (number == nullptr || *number < 0 || image == nullptr) return RESULT_BAD_PARAMETER;
  char folder[kPath];
  char file[kPath];
  {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    HandleInfo* record = GetHandleInfo(providerHandle);
    if (RemoteInfo(record) == nullptr) return RESULT_BAD_HANDLE;
    if (record->type != READ_SITE_DATE_TIME_IMAGE || record->path[0] == '\0')
      return RESULT_BAD_PARAMETER;
    // Picture numbers are 32-bit in the archive: a larger one names no picture.
    if (!m_cache.PictureFile(*record, *number, folder, file)) return RESULT_FAILED;
    RemoteInfo(record)->ahead.OnPictureRead(*number);
  }
  // Decoded outside the lock; a cached picture is always whole (written beside, renamed).
  const bool cached = image->Load(file) == 1;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(providerHandle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (cached) {
    if (info != nullptr && record->type == READ_SITE_DATE_TIME_IMAGE) {
      ReadAheadPicture(*record, info, *number + 1);
      DispatchTaskList();
    }
    return RESULT_DONE;
  }
  if (info == nullptr || record->type != READ_SITE_DATE_TIME_IMAGE) return RESULT_BAD_HANDLE;
  info->complete = 0;
  if (!m_connected && !m_connectWait.IsWaiting(Now())) return RESULT_FAILED;
  // Known to be unavailable: the remote station said so, or refused the handle.
  if (info->failedPicture == *number || info->state == HandleRemoteInfo::kFailed)
    return RESULT_FAILED;
  MoveToTail(info);
  info->fetchPosition = *number;
  info->fetchCount = 1;
  info->pending = 1;
  DispatchTaskList();
  return RESULT_MORE;
}
