// CZvRemoteResponses: each response of the remote station is checked against the request in
// flight, placed into the cache and followed by the next request.
#include "remote/RemoteResponses.h"

#include <unistd.h>

#include <cstring>

#include "format/ReportFormat.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"
#include "platform/Path.h"
#include "remote/RemoteStampCheck.h"

using namespace zv::net;

namespace {

// A result of the read API's range.
bool InRange(int result) { return result >= RESULT_NO_PROVIDER && result <= RESULT_NO_HANDLE; }

uint32_t MessageOf(int type) { return CZvRemoteRequestQueue::MessageOf(type); }

constexpr size_t kPath = zv::platform::kMaxPath;

// The function a response's own log lines name (the provider routes responses here).
constexpr const char* kDispatchPacket = "CZvReportRemoteProvider::DispatchPacket";

// The station at the other end may send anything, as often as it likes: the lines its
// responses make go through limiters, one for those that do not answer what was asked and one
// for the records and pictures the cache refuses.
CZvLogLimiter& ResponseLimiter() {
  static CZvLogLimiter limiter;
  return limiter;
}

void LogNotPlaced(const void* owner, const char* function) {
  static CZvLogLimiter limiter;
  limiter.Log(LOG_ALWAYS, LOG_WARNING, owner, function, "Can't place to cache");
}

}  // namespace

int CZvRemoteResponses::Dispatch(const void* body, int length, Update* update,
                                 Placement* placement) {
  const uint8_t* bytes = static_cast<const uint8_t*>(body);
  const size_t bodyLength =
      length > static_cast<int>(kFrameHeaderSize) ? static_cast<size_t>(length) - kFrameHeaderSize : 0;
  m_host.NoteChange();
  const bool wasInFlight = m_requests.Settle();
  if (wasInFlight) {
    // Whatever this response brings (or ends), its handle's reader may read again.
    if (const HandleInfo* record = m_host.FindHandle(m_requests.CurrentHandle())) {
      update->raised = true;
      update->type = record->type;
      update->stamp = record->stamp;
    }
  }
  uint32_t type = 0;
  if (!PeekMessageType(bytes, bodyLength, &type)) {
    ResponseLimiter().Log(LOG_ALWAYS, LOG_ERROR, m_owner, kDispatchPacket,
                          "Response of %d bytes is malformed", length);
    if (wasInFlight) GiveUpRequest(m_requests.CurrentHandle());
    return m_host.DispatchTaskList();
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, m_owner, kDispatchPacket,
                 "Response <%d> was received", static_cast<int>(type));
  if (!wasInFlight) {
    // Nothing was asked on this connection: it answers nothing.
    ResponseLimiter().Log(LOG_ALWAYS, LOG_WARNING, m_owner, kDispatchPacket,
                          "Packet destroyed without processing");
    return m_host.DispatchTaskList();
  }
  if (type >= kMessageTypeCount) {
    ResponseLimiter().Log(LOG_ALWAYS, LOG_ERROR, m_owner, kDispatchPacket,
                          "Unknown response type %d", static_cast<int>(type));
    GiveUpRequest(m_requests.CurrentHandle());
    return m_host.DispatchTaskList();
  }
  if (type != m_requests.Type()) {
    ResponseLimiter().Log(LOG_ALWAYS, LOG_ERROR, m_owner, kDispatchPacket,
                          "Response <%d> does not answer request <%d>", static_cast<int>(type),
                          static_cast<int>(m_requests.Type()));
    GiveUpRequest(m_requests.CurrentHandle());
    return m_host.DispatchTaskList();
  }
  // The functions the list responses' log lines name, by message type.
  static const char* const kListFunctions[kMessageTypeCount] = {
      nullptr,
      nullptr,
      "CZvReportRemoteProvider::DispatchPacketReadSite",
      "CZvReportRemoteProvider::DispatchPacketReadSiteDate",
      "CZvReportRemoteProvider::DispatchPacketReadSiteDateTime",
      nullptr,
      "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeFilterEvent",
      "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeFilterSource",
      "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeEvent",
      nullptr};
  switch (type) {
    case kMessageCreate: DispatchCreate(bytes, bodyLength); break;
    case kMessageClose: DispatchClose(bytes, bodyLength); break;
    case kMessageReadSiteDateTimeBackground: DispatchBackground(bytes, bodyLength); break;
    case kMessageReadSiteDateTimeImage: DispatchImage(bytes, bodyLength); break;
    default:
      DispatchList(bytes, bodyLength, type, kListFunctions[type], placement);
      break;
  }
  return m_host.DispatchTaskList();
}

HandleInfo* CZvRemoteResponses::CurrentRecord(const char* function, HandleRemoteInfo** info) {
  if (m_requests.CurrentHandle() == -1) {
    ResponseLimiter().Log(LOG_ALWAYS, LOG_WARNING, m_owner, function,
                          "Packet destroyed without processing");
    return nullptr;
  }
  HandleInfo* record = m_host.FindHandle(m_requests.CurrentHandle());
  *info = HandleRemoteInfo::Of(record);
  return *info ? record : nullptr;
}

void CZvRemoteResponses::GiveUpRequest(int handle) {
  HandleInfo* record = m_host.FindHandle(handle);
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
  if (info == nullptr) return;
  if (info->state == HandleRemoteInfo::kCreateSent) {
    info->state = HandleRemoteInfo::kFailed;
    info->complete = 1;
    if (info->close != HandleRemoteInfo::kCloseNone) m_host.Release(handle, record);
  } else if (info->close == HandleRemoteInfo::kCloseSent) {
    m_host.Release(handle, record);
  } else {
    info->complete = 1;
  }
}

void CZvRemoteResponses::RefuseMalformed(const char* function, uint32_t type) {
  ResponseLimiter().Log(LOG_ALWAYS, LOG_ERROR, m_owner, function, "Response <%d> is malformed",
                        static_cast<int>(type));
  GiveUpRequest(m_requests.CurrentHandle());
}

void CZvRemoteResponses::DispatchCreate(const uint8_t* body, size_t length) {
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord("CZvReportRemoteProvider::DispatchPacketCreate", &info);
  if (record == nullptr) return;
  CreateResponse response;
  if (!CreateResponse::Decode(body, length, &response) ||
      info->state != HandleRemoteInfo::kCreateSent || !InRange(response.result)) {
    GiveUpRequest(m_requests.CurrentHandle());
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
  if (info->close != HandleRemoteInfo::kCloseNone)
    m_host.Release(m_requests.CurrentHandle(), record);
}

void CZvRemoteResponses::DispatchClose(const uint8_t* body, size_t length) {
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord("CZvReportRemoteProvider::DispatchPacketClose", &info);
  if (record == nullptr) return;
  CloseResponse response;
  if (!CloseResponse::Decode(body, length, &response) ||
      info->close != HandleRemoteInfo::kCloseSent) {
    GiveUpRequest(m_requests.CurrentHandle());
    return;
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, m_owner, "CZvReportRemoteProvider::DispatchPacketClose",
                 "Handle %d", m_requests.CurrentHandle());
  m_host.Release(m_requests.CurrentHandle(), record);
}

void CZvRemoteResponses::DispatchList(const uint8_t* body, size_t length, uint32_t type,
                                      const char* function, Placement* placement) {
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord(function, &info);
  if (record == nullptr) return;
  ListResponse response;
  if (!ListResponse::Decode(body, length, &response) ||
      response.position != m_requests.Position() || MessageOf(record->type) != type) {
    RefuseMalformed(function, type);
    return;
  }
  const int64_t now = m_host.Now();
  if (response.result == RESULT_MORE) info->pacer.OnAnswer(response.count > 0, now);
  else info->pacer.Reset();
  if (type <= kMessageReadSiteDateTime) {
    if (!PlaceList(*record, type, response.records, response.count)) {
      LogNotPlaced(m_owner, function);
    }
    if (InRange(response.result)) {
      if (response.result == RESULT_MORE) {
        info->complete = 0;
        info->fetchPosition += response.count;
      } else {
        info->complete = 1;
      }
    }
    // A relay that could not reach the site behind it answers from its cache with "failed":
    // so do reads here once they come to the end of the list.
    info->failed = response.result == RESULT_FAILED ? 1 : 0;
    return;
  }
  info->failed = response.result == RESULT_FAILED ? 1 : 0;
  if (m_requests.Refresh()) {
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
  const bool streaming = response.result == RESULT_MORE && response.count > 0;
  info->ahead.OnAnswer(streaming);
  if (streaming) {
    const int64_t next = response.position + response.count;
    if (info->pending && info->fetchPosition >= response.position && info->fetchPosition < next)
      info->pending = 0;
    if (ReadAheadRecords(*record, info, next, info->ahead.ReadTo())) m_host.DispatchTaskList();
  }
  // The handle keeps its record file open for these writes until it is closed; responses
  // that come after that open and close it each.
  if (!info->file && info->close == HandleRemoteInfo::kCloseNone)
    info->file = std::make_shared<CZvRemoteCacheFile>();
  if (response.count == 0) return;
  placement->wanted = true;
  placement->handle = m_requests.CurrentHandle();
  placement->record = *record;
  placement->position = response.position;
  placement->records = response.records;
  placement->count = response.count;
  placement->overwrite = m_requests.Refresh();
  placement->file = info->file;
  placement->function = function;
  info->placingFrom = response.position;
}

bool CZvRemoteResponses::Place(const Placement& placement) {
  return m_cache.PlaceRecords(placement.record, placement.record.type, placement.position,
                              placement.records, placement.count, placement.overwrite,
                              placement.file.get());
}

void CZvRemoteResponses::FinishPlacement(const Placement& placement, bool placed) {
  // Whatever a read saw while the records were being written, it looks at the cache again.
  m_host.NoteChange();
  if (!placed) LogNotPlaced(m_owner, placement.function);
  HandleInfo* record = m_host.FindHandle(placement.handle);
  HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
  // The handle may have gone meanwhile (released, or its entry taken by another open).
  if (info == nullptr || record->type != placement.record.type ||
      !(record->stamp == placement.record.stamp) ||
      strncmp(record->path, placement.record.path, sizeof record->path) != 0)
    return;
  info->placingFrom = -1;
  if (!placed) {
    info->ahead.Stop();
    return;
  }
  const int64_t end = placement.position + placement.count;
  if (end > info->known) info->known = end;
  // A read that asked for these records meanwhile is answered.
  if (info->pending && info->fetchPosition >= placement.position && info->fetchPosition < end)
    info->pending = 0;
}

bool CZvRemoteResponses::ReadAheadRecords(const HandleInfo& record, HandleRemoteInfo* info,
                                          int64_t next, int64_t readEnd) {
  if (info->state != HandleRemoteInfo::kOpen || info->close != HandleRemoteInfo::kCloseNone ||
      info->complete || info->pending || !info->ahead.WantsRecords(next, readEnd))
    return false;
  const int32_t most = ListResponse::MaxRecords(MessageOf(record.type));
  info->pending = 1;
  info->fetchPosition = next;
  info->fetchCount = info->ahead.Page() < most ? info->ahead.Page() : most;
  info->refresh = info->live && m_host.SiteConnected() ? 1 : 0;
  return true;
}

bool CZvRemoteResponses::ReadAheadPicture(const HandleInfo& record, HandleRemoteInfo* info,
                                          int64_t number) {
  if (info->failedPicture == number || info->state != HandleRemoteInfo::kOpen ||
      info->close != HandleRemoteInfo::kCloseNone || info->pending || !m_host.SiteConnected() ||
      !info->ahead.TakePicture(number))
    return false;
  char folder[kPath];
  char file[kPath];
  if (!m_cache.PictureFile(record, number, folder, file) || access(file, F_OK) == 0) return false;
  info->complete = 0;  // a picture handle's answers are per picture
  info->fetchPosition = number;
  info->fetchCount = 1;
  info->pending = 1;
  return true;
}

bool CZvRemoteResponses::PlaceList(const HandleInfo& record, uint32_t type,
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
      limiter.Log(LOG_ALWAYS, LOG_WARNING, m_owner, "CZvReportRemoteProvider::PlaceList",
                  "Impossible %s %d/%d/%d %d:%d:%d from <%s> refused",
                  handleType == READ_SITE_DATE ? "date" : "session", item[0], item[1], item[2],
                  handleType == READ_SITE_DATE ? 0 : item[3],
                  handleType == READ_SITE_DATE ? 0 : item[4],
                  handleType == READ_SITE_DATE ? 0 : item[5], record.path);
    }
    return valid;
  });
}

void CZvRemoteResponses::DispatchBackground(const uint8_t* body, size_t length) {
  const char* function = "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeBackground";
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord(function, &info);
  if (record == nullptr) return;
  BackgroundResponse response;
  if (!BackgroundResponse::Decode(body, length, &response) ||
      record->type != READ_SITE_DATE_TIME_BACKGROUND) {
    RefuseMalformed(function, kMessageReadSiteDateTimeBackground);
    return;
  }
  CZvLogger::Log(LOG_TRACE, LOG_INFO, m_owner, function, "Buffer size %d",
                 static_cast<int>(response.length));
  if (InRange(response.result)) info->complete = response.result == RESULT_MORE ? 0 : 1;
  if (response.result != RESULT_DONE || response.length == 0) return;
  char folder[kPath];
  char file[kPath];
  if (!m_cache.Folder(*record, 2, folder) ||
      !m_cache.File(*record, 2, zv::archive::kBackgroundFile, file) ||
      !CZvRemoteCacheLayout::WritePicture(folder, file, response.bytes, response.length)) {
    LogNotPlaced(m_owner, function);
  }
}

void CZvRemoteResponses::DispatchImage(const uint8_t* body, size_t length) {
  const char* function = "CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeImage";
  HandleRemoteInfo* info = nullptr;
  HandleInfo* record = CurrentRecord(function, &info);
  if (record == nullptr) return;
  ImageResponse response;
  if (!ImageResponse::Decode(body, length, &response) ||
      response.number != m_requests.Position() || record->type != READ_SITE_DATE_TIME_IMAGE) {
    RefuseMalformed(function, kMessageReadSiteDateTimeImage);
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
  if (ReadAheadPicture(*record, info, response.number + 1)) m_host.DispatchTaskList();
  char folder[kPath];
  char file[kPath];
  if (!m_cache.PictureFile(*record, response.number, folder, file) ||
      !CZvRemoteCacheLayout::WritePicture(folder, file, response.bytes, response.length)) {
    LogNotPlaced(m_owner, function);
  }
}
