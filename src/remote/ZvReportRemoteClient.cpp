/*
 * Answers the requests of remote readers from the station's own read API. DispatchPacket takes the
 * link lock, reads the message type and hands the body to one handler, which decodes it, does the
 * work and passes a response to Send or SendParts. Lists are built in m_area and pictures are held
 * in m_picture; both are reused from request to request, so the lock must stay held until the
 * response is handed over. m_owners ties a handle to its connection: Create enters it, ReadClose
 * removes it, and a disconnect closes what is left.
 */
#include "remote/ZvReportRemoteClient.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/Coding.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"
#include "platform/Path.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::net;

// Pins both limits, so that a change to the frame header or to the fixed fields of either response
// stops the build here. They differ by 8 bytes, the difference between the two BodySize(0) values.
static_assert(CZvReportRemoteClient::kMaxBackgroundBytes == 1048553);
static_assert(CZvReportRemoteClient::kMaxImageBytes == 1048545);

CZvReportRemoteClient::CZvReportRemoteClient() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteClient::CZvReportRemoteClient", "");
}

CZvReportRemoteClient::~CZvReportRemoteClient() {
  // Off the providers' lists before the members go (a provider's thread may notify now).
  ReadCloseAll();
  Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteClient::~CZvReportRemoteClient", "");
}

void CZvReportRemoteClient::OnUpdate(int, int, const ReportStamp*) {}
void CZvReportRemoteClient::OnNotify(int) {}
void CZvReportRemoteClient::OnNotifyEx(int, int) {}

int CZvReportRemoteClient::Send(CZvReportSocket*, const void*, int) { return 0; }

int CZvReportRemoteClient::SendParts(CZvReportSocket* connection, const iovec* parts, int count) {
  std::vector<uint8_t> body;
  try {
    for (int i = 0; i < count; ++i) {
      const uint8_t* bytes = static_cast<const uint8_t*>(parts[i].iov_base);
      // The parts are joined in array order, which is their order in the response. A part of
      // length 0 adds nothing, even with a null base.
      body.insert(body.end(), bytes, bytes + parts[i].iov_len);
    }
  } catch (...) {
    // Nothing has been sent when the joining fails, so -1 never follows half a response.
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteClient::SendParts",
                   "No memory for the response");
    return -1;
  }
  return Send(connection, body.data(), static_cast<int>(body.size()));
}

namespace {

// One limiter for the lines a malformed request makes, whatever is wrong with it.
CZvLogLimiter& MalformedLimiter() {
  static CZvLogLimiter limiter;
  return limiter;
}

}  // namespace

int CZvReportRemoteClient::DispatchConnect(CZvReportSocket* connection, int connected) {
  // Has its own limiter, so that a burst of connects does not use up the lines of malformed
  // requests.
  static CZvLogLimiter limiter;
  limiter.Log(LOG_ALWAYS, LOG_INFO, this, "CZvReportRemoteClient::DispatchConnect", "%p %s",
              static_cast<void*>(connection), connected ? "CONNECTED" : "DISCONNECTED");
  // A departed connection leaves nothing open.
  if (!connected) CloseConnectionHandles(connection);
  return 1;
}

void CZvReportRemoteClient::CloseConnectionHandles(CZvReportSocket* connection) {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  // Release has already forgotten the owners, so the base class ReadClose is called directly.
  // Release and closing share one hold of the lock: no request can get in between and find a
  // handle that is open but has no owner.
  for (int handle : m_owners.Release(connection)) CZvReportLoaderClient::ReadClose(handle);
}

int CZvReportRemoteClient::ReadClose(int handle) {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  // The owner entry goes under the same lock as the handle itself, so a number that is given out
  // again does not still belong to the old connection.
  m_owners.Remove(handle);
  return CZvReportLoaderClient::ReadClose(handle);
}

int CZvReportRemoteClient::GetConnectionHandleCount(const CZvReportSocket* connection) {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  return m_owners.Count(connection);
}

// Takes no lock of its own; the handlers call it while DispatchPacket holds the link lock, which
// also keeps the answer true until the read is done.
bool CZvReportRemoteClient::IsOthers(CZvReportSocket* connection, int handle) const {
  const void* owner = m_owners.GetOwner(handle);
  return owner != nullptr && owner != connection;
}

void CZvReportRemoteClient::Malformed(uint32_t type, size_t length) {
  MalformedLimiter().Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteClient::DispatchPacket",
                         "Request <%d> is malformed (%d bytes)", static_cast<int>(type),
                         static_cast<int>(length));
}

int CZvReportRemoteClient::DispatchPacket(CZvReportSocket* connection, const void* body,
                                          int length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(body);
  // The length counts the frame header, but body points past it. A length no larger than the
  // header, zero and negative ones included, gives 0; the plain subtraction would wrap to a huge
  // size_t.
  const size_t bodyLength = length > static_cast<int>(kFrameHeaderSize)
                                ? static_cast<size_t>(length) - kFrameHeaderSize
                                : 0;
  // The mutex is recursive: the handlers call ReadClose, which locks it again on this thread.
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  uint32_t type = 0;
  if (!PeekMessageType(bytes, bodyLength, &type)) {
    // Not even a message type: there is nothing to answer.
    CZvMetrics::Process().CountRequest(CZvMetrics::kUnknownRequest);
    // No type could be read, so 0xFFFFFFFF takes its place; Malformed prints it as <-1>.
    Malformed(0xFFFFFFFFu, bodyLength);
    return 1;
  }
  CZvMetrics::Process().CountRequest(type);
  switch (type) {
    case kMessageCreate: DispatchPacketCreate(connection, bytes, bodyLength); break;
    case kMessageClose: DispatchPacketClose(connection, bytes, bodyLength); break;
    case kMessageReadSite:
    case kMessageReadSiteDate:
    case kMessageReadSiteDateTime:
    case kMessageReadSiteDateTimeFilterEvent:
    case kMessageReadSiteDateTimeFilterSource:
    case kMessageReadSiteDateTimeEvent:
      DispatchPacketList(connection, type, bytes, bodyLength);
      break;
    case kMessageReadSiteDateTimeBackground:
      DispatchPacketReadSiteDateTimeBackground(connection, bytes, bodyLength);
      break;
    case kMessageReadSiteDateTimeImage:
      DispatchPacketReadSiteDateTimeImage(connection, bytes, bodyLength);
      break;
    // An unknown type is logged and gets no response; the return value is 1 all the same.
    default: {
      static CZvLogLimiter limiter;
      limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteClient::DispatchPacket",
                  "Unknown response type %d", static_cast<int>(type));
      break;
    }
  }
  return 1;
}

void CZvReportRemoteClient::DispatchPacketCreate(CZvReportSocket* connection,
                                                 const uint8_t* body, size_t length) {
  CreateResponse response;
  // Starts out as a refusal with handle -1, so the branches for a bad body or a bad path need only
  // log.
  response.result = RESULT_BAD_PARAMETER;
  response.handle = -1;
  CreateRequest request;
  // Decoding has to come first: the next test reads request.path, which is filled in by then. An
  // empty path skips the path check and goes on to ReadCreate.
  if (!CreateRequest::Decode(body, length, &request)) {
    // Short, a handle type outside 0..7, or a path without terminator.
    Malformed(kMessageCreate, length);
  } else if (request.path[0] != '\0' && !zv::platform::IsSafeRelativePath(request.path)) {
    MalformedLimiter().Log(LOG_ALWAYS, LOG_ERROR, this,
                           "CZvReportRemoteClient::DispatchPacketCreate",
                           "Path <%s> leads out of the archive", request.path);
  } else if (m_owners.Count(connection) >= CZvConnectionHandles::kMaxPerConnection) {
    static CZvLogLimiter limiter;
    limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteClient::DispatchPacketCreate",
                "Connection %p holds %d handles, no more are opened",
                static_cast<void*>(connection), CZvConnectionHandles::kMaxPerConnection);
    // With 256 handles open the next Create ends here, before ReadCreate is called, so no slot is
    // taken for it.
    response.result = RESULT_FAILED;
  } else {
    const ReportStamp& s = request.stamp;
    CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportRemoteClient::DispatchPacketCreate",
                   "DateTime %d/%d/%d %d:%d:%d", s.date.year, s.date.month, s.date.day, s.hour,
                   s.minute, s.second);
    int handle = -1;
    response.result = ReadCreate(request.handleType, request.path, &request.stamp, &handle,
                                 request.requesterHandle);
    response.handle = handle;
    if (response.result == RESULT_DONE) {
      if (!m_owners.Add(connection, handle)) {
        // A handle without a recorded owner can't stay open: IsOthers would let any connection use
        // it, and the disconnect of this one would not close it.
        ReadClose(handle);
        response.result = RESULT_NO_HANDLE;
      }
    } else if (GetHandleInfo(handle) != nullptr) {
      // The table keeps a refused handle's slot: nothing may stay open for it.
      ReadClose(handle);
    }
  }
  uint8_t out[CreateResponse::kSize];
  response.Encode(out);
  Send(connection, out, sizeof out);
}

void CZvReportRemoteClient::DispatchPacketClose(CZvReportSocket* connection, const uint8_t* body,
                                                size_t length) {
  CloseResponse response;
  CloseRequest request;
  if (CloseRequest::Decode(body, length, &request)) {
    // An owner mismatch is settled before ReadClose runs, so one connection can't close another's
    // handle. A number without an owner does reach ReadClose, whose result is sent back.
    response.result = IsOthers(connection, request.handle) ? RESULT_BAD_HANDLE
                                                           : ReadClose(request.handle);
  } else {
    Malformed(kMessageClose, length);
    response.result = RESULT_BAD_PARAMETER;
  }
  uint8_t out[CloseResponse::kSize];
  response.Encode(out);
  Send(connection, out, sizeof out);
}

void CZvReportRemoteClient::DispatchPacketList(CZvReportSocket* connection, uint32_t type,
                                               const uint8_t* body, size_t length) {
  ListResponse response;
  response.messageType = type;
  // The records are read to the very place in m_area where the response is then encoded around
  // them, which saves a copy.
  response.records = m_area + ListResponse::kRecordsOffset;
  ListRequest request;
  if (!ListRequest::Decode(body, length, &request)) {
    // Short, or a negative count or position: nothing is read.
    Malformed(type, length);
    response.result = RESULT_BAD_PARAMETER;
    // Decode has failed, so the position is taken from the raw body, at offset 16, and only if the
    // body is long enough to hold it.
    if (length >= ListRequest::kSize) response.position = zv::coding::GetI64(body + 16);
  } else if (IsOthers(connection, request.handle)) {
    response.result = RESULT_BAD_HANDLE;
    response.position = request.position;
  } else {
    // Decode has cut the count to what one response holds.
    int64_t position = request.position;
    // Stays 0 if the read returns without setting it, which makes an empty list.
    int n = 0;
    uint8_t* records = m_area + ListResponse::kRecordsOffset;
    switch (type) {
      case kMessageReadSite:
        response.result = ReadSite(request.handle, &position, reinterpret_cast<char*>(records),
                                   request.count, &n);
        break;
      case kMessageReadSiteDate:
        response.result = ReadSiteDate(request.handle, &position,
                                       reinterpret_cast<ReportDate*>(records), request.count, &n);
        break;
      case kMessageReadSiteDateTime:
        response.result = ReadSiteDateTime(request.handle, &position,
                                           reinterpret_cast<ReportStamp*>(records), request.count,
                                           &n);
        break;
      case kMessageReadSiteDateTimeFilterEvent:
        response.result =
            ReadSiteDateTimeFilterEvent(request.handle, &position, records, request.count, &n);
        break;
      case kMessageReadSiteDateTimeFilterSource:
        response.result =
            ReadSiteDateTimeFilterSource(request.handle, &position, records, request.count, &n);
        break;
      // Stands for kMessageReadSiteDateTimeEvent, the one type left: DispatchPacket sends just six
      // list types here. A new list type added there needs its own case, or it would be read as
      // events.
      default:
        response.result =
            ReadSiteDateTimeEvent(request.handle, &position, records, request.count, &n);
        break;
    }
    // Forces n into 0..request.count before it becomes an unsigned count: -1 would turn into
    // 4294967295, and 12 records for a request of 10 are reported as 10.
    if (n < 0) n = 0;
    if (n > request.count) n = request.count;
    // Sends back the position that was asked for, not the local copy whose address the read was
    // given.
    response.position = request.position;
    response.count = static_cast<uint32_t>(n);
  }
  const size_t size = response.Encode(m_area, sizeof m_area);
  // Without an encoded size there is nothing valid to send, so the request ends with a log line
  // and no response.
  if (size == 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportRemoteClient::DispatchPacket",
                   "Response <%d> can't be built", static_cast<int>(type));
    return;
  }
  Send(connection, m_area, static_cast<int>(size));
}

namespace {

// The picture bytes of image when result is RESULT_DONE and the picture fits into one frame;
// otherwise none, and a result of RESULT_DONE becomes RESULT_FAILED.
uint32_t PictureBytes(const void* owner, const char* function, CZvImageJPEG& image, int* result,
                      uint32_t most, uint8_t** data) {
  *data = nullptr;
  // Any other result passes through unchanged, with a null pointer and length 0.
  if (*result != RESULT_DONE) return 0;
  uint32_t size = 0;
  if (!image.GetBuffer(data, &size)) {
    *result = RESULT_FAILED;
    *data = nullptr;
    return 0;
  }
  // The limit itself still fits: a background of 1048553 bytes is sent, one of 1048554 is refused.
  if (size > most) {
    // A reader may ask for that picture again and again.
    static CZvLogLimiter limiter;
    limiter.Log(LOG_ALWAYS, LOG_ERROR, owner, function,
                "Picture of %u bytes does not fit into one frame", size);
    *result = RESULT_FAILED;
    *data = nullptr;
    return 0;
  }
  return size;
}

}  // namespace

// Sends a picture response (background or image) as its fixed fields, the picture bytes in
// place and the tail padding, gathered into one frame without copying the picture.
template <class Response>
void CZvReportRemoteClient::SendPictureResponse(CZvReportSocket* connection,
                                                const char* function, Response* response) {
  // Holds just the fixed fields, up to the offset where the picture bytes begin.
  uint8_t head[Response::kBytesOffset];
  static const uint8_t padding[Response::kPadding] = {};
  if (response->EncodeHead(head) == 0) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Response of %u bytes can't be built",
                   response->length);
    return;
  }
  // The order of the parts is the layout of the response: fields, picture, padding. After a failed
  // read the middle part is null with length 0. The casts are there because iovec has no const
  // pointer; the parts are only to be read.
  const iovec parts[3] = {{head, sizeof head},
                          {const_cast<uint8_t*>(response->bytes), response->length},
                          {const_cast<uint8_t*>(padding), sizeof padding}};
  SendParts(connection, parts, 3);
}

void CZvReportRemoteClient::DispatchPacketReadSiteDateTimeBackground(CZvReportSocket* connection,
                                                                     const uint8_t* body,
                                                                     size_t length) {
  const char* function = "CZvReportRemoteClient::DispatchPacketReadSiteDateTimeBackground";
  BackgroundResponse response;
  // One picture buffer serves both picture handlers. The response points into it, so it must not
  // be read into again before SendPictureResponse returns; the link lock sees to that.
  CZvImageJPEG& image = m_picture;
  uint8_t* data = nullptr;
  BackgroundRequest request;
  if (!BackgroundRequest::Decode(body, length, &request)) {
    Malformed(kMessageReadSiteDateTimeBackground, length);
    response.result = RESULT_BAD_PARAMETER;
  } else if (IsOthers(connection, request.handle)) {
    response.result = RESULT_BAD_HANDLE;
  } else {
    response.result = ReadSiteDateTimeBackground(request.handle, &image);
    response.length =
        PictureBytes(this, function, image, &response.result, kMaxBackgroundBytes, &data);
  }
  // Still null when the request was refused above, so such an answer carries no picture.
  response.bytes = data;
  SendPictureResponse(connection, function, &response);
}

void CZvReportRemoteClient::DispatchPacketReadSiteDateTimeImage(CZvReportSocket* connection,
                                                                const uint8_t* body,
                                                                size_t length) {
  const char* function = "CZvReportRemoteClient::DispatchPacketReadSiteDateTimeImage";
  ImageResponse response;
  CZvImageJPEG& image = m_picture;
  uint8_t* data = nullptr;
  ImageRequest request;
  if (!ImageRequest::Decode(body, length, &request)) {
    // Short, or a negative picture number.
    Malformed(kMessageReadSiteDateTimeImage, length);
    response.result = RESULT_BAD_PARAMETER;
    // The picture number sits at offset 8 of the raw body; a body too short for it leaves the
    // response's number as it was.
    if (length >= ImageRequest::kSize) response.number = zv::coding::GetI64(body + 8);
  } else if (IsOthers(connection, request.handle)) {
    response.result = RESULT_BAD_HANDLE;
    response.number = request.number;
  } else {
    // The read gets the address of a copy, so the response names the picture asked for whatever
    // the read does to it.
    int64_t number = request.number;
    response.number = request.number;
    response.result = ReadSiteDateTimeImage(request.handle, &number, &image);
    response.length = PictureBytes(this, function, image, &response.result, kMaxImageBytes, &data);
  }
  response.bytes = data;
  SendPictureResponse(connection, function, &response);
}
