#include "remote/ZvReportRemoteProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "format/ReportFormat.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::net;
using zv::platform::IsSafeRelativePath;
using zv::platform::PathAppend;
using zv::platform::SitePathToDiskPath;

namespace {

constexpr size_t kPathSize = zv::platform::kMaxPath;

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The request that serves a handle type: ReadSite (2) for READ_SITE (0) up to
// ReadSiteDateTimeImage (9) for READ_SITE_DATE_TIME_IMAGE (7).
uint32_t MessageOf(int type) { return static_cast<uint32_t>(type) + 2; }

bool InRange(int result) { return result >= RESULT_NO_PROVIDER && result <= RESULT_NO_HANDLE; }

// Creates path and its missing parents. False when it is not a folder afterwards.
bool MakeFolders(const char* path) {
  if (IsEmpty(path)) return false;
  char prefix[kPathSize];
  const size_t length = strnlen(path, kPathSize);
  if (length >= kPathSize) return false;
  memcpy(prefix, path, length + 1);
  for (size_t i = 1; i <= length; ++i) {
    if (prefix[i] != '/' && prefix[i] != '\0') continue;
    if (prefix[i - 1] == '/') continue;
    const char kept = prefix[i];
    prefix[i] = '\0';
    if (mkdir(prefix, 0777) != 0 && errno != EEXIST) return false;
    prefix[i] = kept;
  }
  struct stat st{};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens path (flags include O_CREAT), making its folder and the folder's parents when they
// are missing. The descriptor, or -1.
int OpenMakingFolders(const char* path, const char* folder, int flags) {
  const int fd = open(path, flags, 0666);
  if (fd >= 0 || errno != ENOENT || !MakeFolders(folder)) return fd;
  return open(path, flags, 0666);
}

// Reads up to size bytes at offset; the bytes read, or -1 on an error.
ssize_t ReadAt(int fd, void* out, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, static_cast<uint8_t*>(out) + done, size - done,
                            offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAt(int fd, const void* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, static_cast<const uint8_t*>(data) + done, size - done,
                             offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes at the file's end (the file is open for appending).
bool AppendBytes(int fd, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, static_cast<const uint8_t*>(data) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The record size and the file of a list or session-record handle type; 0 for the others.
size_t RecordSizeOf(int type) { return ListResponse::RecordSize(MessageOf(type)); }

const char* RecordFileOf(int type) {
  switch (type) {
    case READ_SITE: return CZvReportRemoteProvider::kSiteListFile;
    case READ_SITE_DATE: return CZvReportRemoteProvider::kDateListFile;
    case READ_SITE_DATE_TIME: return CZvReportRemoteProvider::kTimeListFile;
    case READ_SITE_DATE_TIME_FILTER_EVENT: return zv::archive::kFilterFile;
    case READ_SITE_DATE_TIME_FILTER_SOURCE: return zv::archive::kSensorFile;
    case READ_SITE_DATE_TIME_EVENT: return zv::archive::kEventFile;
    default: return nullptr;
  }
}

// How many folder levels below the handle's site path hold its file: none for the site and
// date lists, the date folder for the session list, date and session folders for the rest.
int LevelsOf(int type) {
  if (type <= READ_SITE_DATE) return 0;
  if (type == READ_SITE_DATE_TIME) return 1;
  return 2;
}

// A received site name that may become a folder below the cache root: terminated within its
// slot, not empty, and leading nowhere outside.
bool SafeSiteName(const uint8_t* slot, char* name) {
  const void* end = memchr(slot, 0, kSiteSlotSize);
  if (end == nullptr) return false;
  memcpy(name, slot, static_cast<size_t>(static_cast<const uint8_t*>(end) - slot) + 1);
  return name[0] != '\0' && IsSafeRelativePath(name);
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
  memset(m_cacheRoot, 0, sizeof m_cacheRoot);
  if (cacheRoot != nullptr) strncpy(m_cacheRoot, cacheRoot, sizeof m_cacheRoot - 1);
  MakeFolders(m_cacheRoot);  // a failure shows later as an empty cache
  SetName(name);
  return 1;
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
  if (!m_connected) return true;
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
  std::lock_guard<std::recursive_mutex> guard(Lock());
  ++m_changes;
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteProvider::DispatchConnect", "%s",
                 connected ? "CONNECTED" : "DISCONNECTED");
  if (connected) {
    m_connected = 1;
    DispatchTaskList();
  } else {
    m_connected = 0;
    ForgetConnection();
  }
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
      if (record->type <= READ_SITE_DATE_TIME || info->pending) {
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
  const uint8_t* bytes = static_cast<const uint8_t*>(body);
  const size_t bodyLength =
      length > static_cast<int>(kFrameHeaderSize) ? static_cast<size_t>(length) - kFrameHeaderSize : 0;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  ++m_changes;
  const int wasInFlight = m_requestInFlight;
  m_requestInFlight = 0;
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
  if (InRange(response.result)) info->complete = response.result == RESULT_MORE ? 0 : 1;
  if (!PlaceRecords(*record, type, response.position, response.records, response.count)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, function, "Can't place to cache");
  }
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
  if (!CacheFolder(*record, 2, folder) ||
      !CacheFile(*record, 2, zv::archive::kBackgroundFile, file) ||
      !WritePicture(folder, file, response.bytes, response.length)) {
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
  char folder[kPath];
  char file[kPath];
  if (!PictureFile(*record, response.number, folder, file) ||
      !WritePicture(folder, file, response.bytes, response.length)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, function, "Can't place to cache");
  }
}

// ---- Cache ----

bool CZvReportRemoteProvider::CacheFolder(const HandleInfo& record, int levels, char* out) const {
  if (m_cacheRoot[0] == '\0') return false;
  memcpy(out, m_cacheRoot, kPath);
  if (record.path[0] != '\0') {
    char site[kPath];
    if (!IsSafeRelativePath(record.path) || !SitePathToDiskPath(record.path, site, kPath) ||
        !PathAppend(out, kPath, site))
      return false;
  }
  char name[kPath];
  if (levels >= 1 && (!zv::archive::MakeDateFolderName(name, kPath, record.stamp.date) ||
                      !PathAppend(out, kPath, name)))
    return false;
  if (levels >= 2 && (!zv::archive::MakeSessionFolderName(name, kPath, record.stamp) ||
                      !PathAppend(out, kPath, name)))
    return false;
  return true;
}

bool CZvReportRemoteProvider::CacheFile(const HandleInfo& record, int levels, const char* name,
                                        char* out) const {
  return CacheFolder(record, levels, out) && PathAppend(out, kPath, name);
}

bool CZvReportRemoteProvider::PictureFile(const HandleInfo& record, int64_t number, char* folder,
                                          char* file) const {
  if (number < 0 || number > INT_MAX) return false;
  char name[kPath];
  if (!CacheFolder(record, 2, folder) ||
      !zv::archive::MakeImageFolderName(name, kPath, static_cast<int>(number)) ||
      !PathAppend(folder, kPath, name))
    return false;
  memcpy(file, folder, kPath);
  return zv::archive::MakeImageFileName(name, kPath, static_cast<int>(number)) &&
         PathAppend(file, kPath, name);
}

int CZvReportRemoteProvider::ReadCache(const char* path, size_t size, int64_t* position,
                                       void* out, int maxCount, const char* function,
                                       const char* failure, int64_t* total) {
  *total = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;  // not cached yet
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    close(fd);
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "%s", failure);
    return 0;
  }
  *total = static_cast<int64_t>(st.st_size) / static_cast<int64_t>(size);
  if (*position >= *total) {
    close(fd);
    return 0;
  }
  const int64_t available = *total - *position;
  const int wanted = available < maxCount ? static_cast<int>(available) : maxCount;
  const ssize_t got = ReadAt(fd, out, static_cast<size_t>(wanted) * size,
                             static_cast<off_t>(*position * static_cast<int64_t>(size)));
  close(fd);
  if (got < 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "%s", failure);
    return 0;
  }
  const int found = static_cast<int>(static_cast<size_t>(got) / size);
  *position += found;
  return found;
}

bool CZvReportRemoteProvider::PlaceList(const HandleInfo& record, uint32_t type,
                                        const uint8_t* records, uint32_t n) {
  if (n == 0) return true;
  const int handleType = static_cast<int>(type) - 2;
  const size_t size = RecordSizeOf(handleType);
  char path[kPath];
  if (!CacheFile(record, LevelsOf(handleType), RecordFileOf(handleType), path)) return false;
  char folder[kPath];
  if (!CacheFolder(record, LevelsOf(handleType), folder)) return false;

  // What the file already lists (sites as text, dates and stamps as bytes).
  std::vector<uint8_t> known;
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    struct stat st{};
    if (fstat(in, &st) == 0 && st.st_size > 0) {
      known.resize(static_cast<size_t>(st.st_size) / size * size);
      const ssize_t got = ReadAt(in, known.data(), known.size(), 0);
      known.resize(got > 0 ? static_cast<size_t>(got) / size * size : 0);
    }
    close(in);
  }
  auto isKnown = [&](const uint8_t* item) {
    for (size_t at = 0; at < known.size(); at += size) {
      const uint8_t* other = known.data() + at;
      if (type == kMessageReadSite
              ? strncmp(reinterpret_cast<const char*>(other), reinterpret_cast<const char*>(item),
                        kSiteSlotSize) == 0
              : memcmp(other, item, size) == 0)
        return true;
    }
    return false;
  };

  const int out = OpenMakingFolders(path, folder, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  if (out < 0) return false;
  bool placed = true;
  for (uint32_t i = 0; i < n && placed; ++i) {
    const uint8_t* item = records + static_cast<size_t>(i) * size;
    uint8_t slot[kSiteSlotSize] = {};
    char target[kPath];
    if (type == kMessageReadSite) {
      char name[kSiteSlotSize];
      if (!SafeSiteName(item, name)) continue;  // would lead out of the cache root
      memcpy(slot, name, strlen(name));
      item = slot;
      char disk[kPath];
      memcpy(target, m_cacheRoot, kPath);
      if (!SitePathToDiskPath(name, disk, kPath) || !PathAppend(target, kPath, disk))
        target[0] = '\0';
    } else {
      HandleInfo at = record;
      if (type == kMessageReadSiteDate) {
        memcpy(&at.stamp.date, item, sizeof(ReportDate));
      } else {
        memcpy(&at.stamp, item, sizeof(ReportStamp));
      }
      if (!CacheFolder(at, type == kMessageReadSiteDate ? 1 : 2, target)) target[0] = '\0';
    }
    if (isKnown(item)) continue;
    if (!AppendBytes(out, item, size)) {
      placed = false;
      break;
    }
    known.insert(known.end(), item, item + size);
    if (target[0] != '\0') MakeFolders(target);
  }
  close(out);
  return placed;
}

bool CZvReportRemoteProvider::PlaceRecords(const HandleInfo& record, uint32_t type,
                                           int64_t position, const uint8_t* records, uint32_t n) {
  if (n == 0) return true;
  const int handleType = static_cast<int>(type) - 2;
  const size_t size = RecordSizeOf(handleType);
  char folder[kPath];
  char path[kPath];
  if (!CacheFolder(record, 2, folder) || !CacheFile(record, 2, RecordFileOf(handleType), path))
    return false;
  const int fd = OpenMakingFolders(path, folder, O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // Every record lands at its own record number: the response must start at or before the
  // end of what is cached, and only the records beyond that end are written.
  const int64_t cached = static_cast<int64_t>(st.st_size) / static_cast<int64_t>(size);
  bool placed = position <= cached;
  if (placed && position + static_cast<int64_t>(n) > cached) {
    const uint32_t skip = static_cast<uint32_t>(cached - position);
    placed = WriteAt(fd, records + static_cast<size_t>(skip) * size,
                     static_cast<size_t>(n - skip) * size,
                     static_cast<off_t>(cached * static_cast<int64_t>(size)));
  }
  close(fd);
  return placed;
}

bool CZvReportRemoteProvider::WritePicture(const char* folder, const char* file,
                                           const uint8_t* bytes, uint32_t n) {
  // Written beside and renamed, so that a picture in the cache is always whole.
  char temporary[kPath + 8];
  snprintf(temporary, sizeof temporary, "%s.part", file);
  const int fd = OpenMakingFolders(temporary, folder, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAt(fd, bytes, n, 0);
  close(fd);
  if (!written || rename(temporary, file) != 0) {
    unlink(temporary);
    return false;
  }
  return true;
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
  if (!look->complete && info->idleChanges == m_changes && info->idlePosition == look->position &&
      info->idleCount == look->maxCount) {
    // The same read found nothing new last time, and no response has come since: the cache
    // holds nothing new for it and its request is still on its way.
    MoveToTail(info);
    return RESULT_MORE;
  }
  if (!CacheFile(*record, LevelsOf(type), name, path)) path[0] = '\0';
  return RESULT_DONE;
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
    *count = ReadCache(path, RecordSizeOf(type), position, out, maxCount, function, failure,
                       &total);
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
  int64_t cached = 0;
  if (path[0] != '\0')
    *count = ReadCache(path, RecordSizeOf(type), position, out, maxCount, function, failure,
                       &cached);
  if (look.complete) return *count < maxCount ? RESULT_DONE : RESULT_MORE;
  if (*count == maxCount) return RESULT_MORE;  // all found: nothing to ask for
  // Ask for the records that directly follow the cached ones, up to the end of this call's
  // range, so that each arrives at its own record number (a response that overlaps records
  // placed meanwhile only adds what lies beyond them).
  int64_t wanted = start + maxCount - cached;
  const int64_t most = ListResponse::MaxRecords(MessageOf(type));
  if (wanted > most) wanted = most;
  return AskForMore(handle, type, look, *count, [&](HandleRemoteInfo* info) {
    info->fetchPosition = cached;
    info->fetchCount = static_cast<int>(wanted);
    info->pending = 1;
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
    if (!PictureFile(*record, *number, folder, file)) return RESULT_FAILED;
  }
  // Decoded outside the lock; a cached picture is always whole (written beside, renamed).
  if (image->Load(file) == 1) return RESULT_DONE;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  HandleInfo* record = GetHandleInfo(providerHandle);
  HandleRemoteInfo* info = RemoteInfo(record);
  if (info == nullptr || record->type != READ_SITE_DATE_TIME_IMAGE) return RESULT_BAD_HANDLE;
  info->complete = 0;
  if (!m_connected) return RESULT_FAILED;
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
