// CZvReportRemoteProvider: its handle table, its connection, and the routing of the remote
// station's responses (placed by CZvRemoteResponses) and of the requests (the reads are in
// ZvReportRemoteProviderReads.cpp).
#include "remote/ZvReportRemoteProvider.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <new>

#include "format/ReportFormat.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"

using namespace zv::net;
using zv::platform::IsSafeRelativePath;

namespace {

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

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
    m_requests.RemoveAll();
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

void CZvReportRemoteProvider::AnswerFromCache() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  m_connectWait.GiveUp();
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

int CZvReportRemoteProvider::WithCacheLocked(const std::function<int()>& work) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  // Files may go: reads look at the cache again rather than trusting what they saw.
  ++m_changes;
  return work();
}

bool CZvReportRemoteProvider::IsSessionInUse(const char* dateFolder, const ReportStamp& stamp) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  char folder[kPath];
  for (int i = 0; i < m_handles.GetCount(); ++i) {
    const HandleInfo& record = m_handles.GetAt(i);
    if (!record.inUse || record.type < READ_SITE_DATE_TIME_BACKGROUND || !(record.stamp == stamp))
      continue;
    if (m_cache.Folder(record, 1, folder) && strcmp(folder, dateFolder) == 0) return true;
  }
  return false;
}

int CZvReportRemoteProvider::Send(const void*, int) { return 0; }

int CZvReportRemoteProvider::IsConnected() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return m_connected;
}

int CZvReportRemoteProvider::IsRequestInFlight() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return m_requests.InFlight() ? 1 : 0;
}

bool CZvReportRemoteProvider::GetRemoteInfo(int handle, HandleRemoteInfo* info) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  const HandleRemoteInfo* found = HandleRemoteInfo::Of(GetHandleInfo(handle));
  if (found == nullptr || info == nullptr) return false;
  *info = *found;
  return true;
}

void CZvReportRemoteProvider::OnReadCreate(HandleInfo* record) {
  record->context = reinterpret_cast<uintptr_t>(new (std::nothrow) HandleRemoteInfo);
}

void CZvReportRemoteProvider::OnReadClose(HandleInfo* record) {
  delete reinterpret_cast<HandleRemoteInfo*>(record->context);
  record->context = 0;
}

void CZvReportRemoteProvider::Release(int handle, HandleInfo* record) {
  if (HandleRemoteInfo* info = HandleRemoteInfo::Of(record)) {
    m_requests.Remove(info->taskNode);
    info->taskNode = nullptr;
  }
  record->providerHandle = -1;  // the remote station holds nothing for it (any more)
  CZvReportLoaderClient::ReadClose(handle);
}

void CZvReportRemoteProvider::MoveToTail(HandleRemoteInfo* info) {
  if (!m_requests.MoveToTail(info->taskNode)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::MoveToTail",
                   "MoveToTail failed (%p)", static_cast<void*>(info->taskNode));
  }
}

bool CZvReportRemoteProvider::IsComplete(const HandleRemoteInfo* info) const {
  // Unconnected (or given up): the cache is all there is, unless the site is still waited for.
  if (!m_connected || m_connectWait.IsGivenUp()) return m_connectWait.IsOutOfReach(Now());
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

  SendingLock guard(this);
  const int result = CZvReportLoaderClient::ReadCreate(type, path, stamp, handle, parent);
  if (result != RESULT_DONE) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteProvider::ReadCreate",
                   "ReadCreate failed with %d", result);
    return result;
  }
  HandleInfo* record = GetHandleInfo(*handle);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::ReadCreate",
                 "Handle <%d>, type <%d>, path <%s>", *handle, type, record ? record->path : "");
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
  if (info == nullptr) {
    if (record != nullptr) CZvReportLoaderClient::ReadClose(*handle);
    return RESULT_BAD_HANDLE;
  }
  *info = HandleRemoteInfo{};
  if (type <= READ_SITE_DATE_TIME) info->fetchCount = kListFetchCount;
  if (type >= READ_SITE_DATE_TIME_FILTER_EVENT && type <= READ_SITE_DATE_TIME_EVENT)
    info->live = CZvLiveSession::MayStillChange(m_cache, *record);
  info->taskNode = m_requests.Add(*handle);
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
  SendingLock guard(this);
  HandleInfo* record = GetHandleInfo(handle);
  if (record == nullptr) return RESULT_BAD_HANDLE;
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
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
  info->file.reset();  // the cache file goes now, not when the station has closed its side
  MoveToTail(info);
  DispatchTaskList();
  return RESULT_DONE;
}

// ---- Connection ----

int CZvReportRemoteProvider::DispatchConnect(int connected) {
  {
    SendingLock guard(this);
    ++m_changes;
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DispatchConnect", "%s",
                   connected ? "CONNECTED" : "DISCONNECTED");
    if (connected) {
      m_connected = 1;
      m_connectWait.OnConnected();
      DispatchTaskList();
    } else {
      m_connected = 0;
      m_connectWait.OnDisconnected(Now());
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
  m_outbox.Clear();  // a request made for the old connection does not go out on the next
  const uint32_t lostType = m_requests.Type();
  const int lost = m_requests.Settle() ? m_requests.CurrentHandle() : -1;
  for (int i = 0; i < m_handles.GetCount(); ++i) {
    HandleInfo& record = m_handles.GetAt(i);
    HandleRemoteInfo* info = record.inUse ? HandleRemoteInfo::Of(&record) : nullptr;
    if (info == nullptr) continue;
    if (info->close != HandleRemoteInfo::kCloseNone) {
      Release(i, &record);
      continue;
    }
    if (i == lost && lostType >= kMessageReadSiteDateTimeBackground) info->pending = 1;
    info->state = HandleRemoteInfo::kNew;
    info->complete = 0;
    info->failedPicture = -1;
    info->failed = 0;
    info->pacer.Reset();
    info->fresh.Forget();
    info->ahead.Stop();
    record.providerHandle = -1;
  }
}

// ---- Responses ----

int CZvReportRemoteProvider::DispatchPacket(const void* body, int length) {
  CZvRemoteResponses::Update update;
  CZvRemoteResponses::Placement placement;
  int result;
  {
    SendingLock guard(this);
    result = m_responses.Dispatch(body, length, &update, &placement);
  }
  if (placement.wanted) {
    // The records go to the cache outside the lock, so that readers (and the next response's
    // request) do not wait for the write; readers are told once they are there.
    const bool placed = m_responses.Place(placement);
    std::lock_guard<std::recursive_mutex> guard(Lock());
    m_responses.FinishPlacement(placement, placed);
  }
  // Readers learn that a read can go on once the lock is released: a reader's own lock comes
  // before this provider's, and the reader may be waiting to read again right now.
  if (update.raised) OnUpdate(update.type, 0, &update.stamp);
  return result;
}

// ---- Requests ----

int CZvReportRemoteProvider::DispatchTaskList() {
  if (m_requests.InFlight()) return 1;
  if (!m_connected) return 0;
  return m_requests.Dispatch(
      [this](int handle) { return GetHandleInfo(handle); },
      [this](const void* body, int length) {
        if (m_sendLater == 0) return Send(body, length);
        m_outbox.Put(body, length, m_requests.Number());
        m_madeRequest = true;
        return 1;
      },
      Now(), this);
}

void CZvReportRemoteProvider::SendWaiting() {
  const uint64_t unsent =
      m_outbox.Flush([this](const void* body, int length) { return Send(body, length); });
  if (unsent == 0) return;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  m_requests.Unsent(unsent, [this](int handle) { return GetHandleInfo(handle); }, this);
}
