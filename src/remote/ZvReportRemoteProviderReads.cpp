// CZvReportRemoteProvider, its reads: each read answers from the cache, read or decoded outside
// the lock, and sets up the request for what the cache lacks (the handle table, the connection
// and the routing of responses are in ZvReportRemoteProvider.cpp).
#include "remote/ZvReportRemoteProvider.h"

#include <cstring>
#include <functional>

#include "format/ReportFormat.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::net;

namespace {

size_t RecordSizeOf(int type) { return CZvRemoteCacheLayout::RecordSize(type); }
const char* RecordFileOf(int type) { return CZvRemoteCacheLayout::RecordFile(type); }
int LevelsOf(int type) { return CZvRemoteCacheLayout::Levels(type); }

}  // namespace

int CZvReportRemoteProvider::FindCacheFile(int handle, int type, const char* name, char* path,
                                           CacheLook* look) {
  SendingLock guard(this);
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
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
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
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
  SendingLock guard(this);
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
  if (info == nullptr || record->type != type) return;
  info->cachedEnd = end;
  info->cachedEndChanges = changes;
  if (end > info->known) info->known = end;
  if (readEnd < 0 || IsComplete(info)) return;
  // A session that may still change goes on from what was last fetched again.
  const bool live = info->live && m_connected;
  if (m_responses.ReadAheadRecords(*record, info,
                       live ? (info->fresh.Done() ? -1 : info->fresh.End()) : end, readEnd))
    DispatchTaskList();
}

int CZvReportRemoteProvider::AskForMore(int handle, int type, const CacheLook& look, int found,
                                        const std::function<void(HandleRemoteInfo*)>& ask) {
  SendingLock guard(this);
  HandleInfo* record = GetHandleInfo(handle);
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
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
    if (HandleRemoteInfo::Of(record) == nullptr) return RESULT_BAD_HANDLE;
    if (record->type != READ_SITE_DATE_TIME_IMAGE || record->path[0] == '\0')
      return RESULT_BAD_PARAMETER;
    // Picture numbers are 32-bit in the archive: a larger one names no picture.
    if (!m_cache.RelativePictureFile(*record, *number, file)) return RESULT_FAILED;
    HandleRemoteInfo::Of(record)->ahead.OnPictureRead(*number);
  }
  // Decoded outside the lock; a cached picture is always whole (written beside, renamed).
  const bool cached = m_cache.LoadPicture(file, image);
  SendingLock guard(this);
  HandleInfo* record = GetHandleInfo(providerHandle);
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
  if (cached) {
    if (info != nullptr && record->type == READ_SITE_DATE_TIME_IMAGE) {
      if (m_responses.ReadAheadPicture(*record, info, *number + 1)) DispatchTaskList();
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
