#include "remote/ZvReportRemoteProvider.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <new>

#include "format/ReportFormat.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::net;
using zv::platform::IsSafeRelativePath;

namespace {

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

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
  info->file.reset();  // the cache file goes now, not when the station has closed its side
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
  const uint32_t lostType = m_requests.Type();
  const int lost = m_requests.Settle() ? m_requests.CurrentHandle() : -1;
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
    info->failed = 0;
    info->pacer.Reset();
    info->fresh.Forget();
    info->ahead.Stop();
    record.providerHandle = -1;
  }
}

// ---- Requests ----

int CZvReportRemoteProvider::DispatchTaskList() {
  if (m_requests.InFlight()) return 1;
  if (!m_connected) return 0;
  return m_requests.Dispatch([this](int handle) { return GetHandleInfo(handle); },
                             [this](const void* body, int length) { return Send(body, length); },
                             Now(), this);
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
  look->date = record->stamp.date;
  // The station could not answer, or the site is out of reach: the end of what the cache
  // holds is not the end of the data.
  look->failed = info->failed != 0 || m_connectWait.IsOutOfReach(Now());
  look->changes = m_changes;
  if (type >= READ_SITE_DATE_TIME_FILTER_EVENT && type <= READ_SITE_DATE_TIME_EVENT) {
    info->ahead.OnRead(look->position, look->maxCount);
    // Records this read wants are being written: the placement tells the reader when they
    // are there (the file is not read half written, nothing is asked for again).
    if (info->placingFrom >= 0 && look->position + look->maxCount > info->placingFrom)
      return RESULT_MORE;
  }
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
  if (info->relativeFile.empty() && m_cache.RelativeFile(*record, LevelsOf(type), name, path))
    info->relativeFile = path;
  memcpy(path, info->relativeFile.c_str(), info->relativeFile.size() + 1);
  if (type >= READ_SITE_DATE_TIME_FILTER_EVENT && type <= READ_SITE_DATE_TIME_EVENT) {
    if (!info->file) info->file = std::make_shared<CZvRemoteCacheFile>();
    look->file = info->file;
    look->known = info->known;
  }
  return RESULT_DONE;
}

bool CZvReportRemoteProvider::OnCacheLost(int handle, int type, const char* function) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr || record->type != type) return false;
  static CZvLogLimiter limiter;
  limiter.Log(LOG_ALWAYS, LOG_WARNING, this, function,
              "Cached records of <%s> %d/%d/%d %d:%d:%d are gone", record->path,
              record->stamp.date.year, record->stamp.date.month, record->stamp.date.day,
              record->stamp.hour, record->stamp.minute, record->stamp.second);
  ++m_changes;
  info->known = 0;
  info->cachedEnd = -1;
  info->cachedEndChanges = ~uint64_t{0};
  info->fresh.Forget();
  info->ahead.Stop();
  if (!m_connected || info->state != HandleRemoteInfo::kOpen ||
      info->close != HandleRemoteInfo::kCloseNone)
    return false;
  info->complete = 0;
  info->failed = 0;
  return true;
}

void CZvReportRemoteProvider::NoteCachedEnd(int handle, int type, int64_t end, uint64_t changes,
                                            int64_t readEnd) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr || record->type != type) return;
  info->cachedEnd = end;
  info->cachedEndChanges = changes;
  if (end > info->known) info->known = end;
  if (readEnd < 0 || IsComplete(info)) return;
  // A session that may still change goes on from what was last fetched again.
  const bool live = info->live && m_connected;
  if (ReadAheadRecords(*record, info,
                       live ? (info->fresh.Done() ? -1 : info->fresh.End()) : end, readEnd))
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
                                      int maxCount, int* count, const char* function,
                                      bool trace) {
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
  if (path[0] != '\0')
    *count = m_cache.ReadList(type, look.date, path, position, out, maxCount, this);
  if (look.complete) {
    if (*count == maxCount) return RESULT_MORE;
    return look.failed ? RESULT_FAILED : RESULT_DONE;
  }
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
    const CZvRemoteCacheFile::Found read =
        m_cache.ReadKept(look.file.get(), path, RecordSizeOf(type), start, out, maxCount);
    if (read.error) CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "%s", failure);
    *count = read.count;
    *position += read.count;
    cached = read.total;
    if (cached < look.known) {
      // The cache lost records it held (the session was deleted meanwhile): what is left is
      // not the session. Fetched again while the station can be asked; failed otherwise.
      if (!OnCacheLost(handle, type, function)) return RESULT_FAILED;
      look.complete = false;
      look.failed = false;
      look.fresh = false;
    } else {
      NoteCachedEnd(handle, type, cached, look.changes, *count == maxCount ? *position : -1);
    }
  }
  if (look.failed && *count < maxCount) return RESULT_FAILED;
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
                  "CZvReportRemoteProvider::DoReadSite", true);
}

int CZvReportRemoteProvider::DoReadSiteDate(int providerHandle, int64_t* position,
                                            ReportDate* dates, int maxCount, int* count) {
  return ReadList(providerHandle, READ_SITE_DATE, position, dates, maxCount, count,
                  "CZvReportRemoteProvider::DoReadDate", true);
}

int CZvReportRemoteProvider::DoReadSiteDateTime(int providerHandle, int64_t* position,
                                                ReportStamp* stamps, int maxCount, int* count) {
  return ReadList(providerHandle, READ_SITE_DATE_TIME, position, stamps, maxCount, count,
                  "CZvReportRemoteProvider::DoReadSiteDateTime", true);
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
  if (path[0] != '\0' && m_cache.LoadPicture(path, image)) return RESULT_DONE;
  if (look.complete) return RESULT_FAILED;
  return AskForMore(providerHandle, READ_SITE_DATE_TIME_BACKGROUND, look, 0,
                    [](HandleRemoteInfo* info) { info->pending = 1; });
}

int CZvReportRemoteProvider::DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                                                     CZvImageJPEG* image) {
  if (number == nullptr || *number < 0 || image == nullptr) return RESULT_BAD_PARAMETER;
  char file[kPath];
  {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    HandleInfo* record = GetHandleInfo(providerHandle);
    if (RemoteInfo(record) == nullptr) return RESULT_BAD_HANDLE;
    if (record->type != READ_SITE_DATE_TIME_IMAGE || record->path[0] == '\0')
      return RESULT_BAD_PARAMETER;
    // Picture numbers are 32-bit in the archive: a larger one names no picture.
    if (!m_cache.RelativePictureFile(*record, *number, file)) return RESULT_FAILED;
    RemoteInfo(record)->ahead.OnPictureRead(*number);
  }
  // Decoded outside the lock; a cached picture is always whole (written beside, renamed).
  const bool cached = m_cache.LoadPicture(file, image);
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(providerHandle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (cached) {
    if (info != nullptr && record->type == READ_SITE_DATE_TIME_IMAGE) {
      if (ReadAheadPicture(*record, info, *number + 1)) DispatchTaskList();
    }
    return RESULT_DONE;
  }
  if (info == nullptr || record->type != READ_SITE_DATE_TIME_IMAGE) return RESULT_BAD_HANDLE;
  info->complete = 0;
  if (m_connectWait.IsOutOfReach(Now())) return RESULT_FAILED;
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
