// The report protocol on the wire: the 8-byte frame header and every request and response
// body, each encoded and decoded explicitly by offset (little-endian, the natural alignment
// of the original 32-bit peers, padding sent as zeros and never read). Pure values and pure
// functions: no lock, no I/O, callable from any thread.
//
// Decoders take a body (the bytes after the frame header) and its length, check that the
// body is long enough for what they read and that every field is in range before they fill
// their output, and return false otherwise. Handle numbers are not checked here: the read
// API refuses unknown numbers itself (RESULT_BAD_HANDLE), which is the answer a peer should
// get for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/ReportFormat.h"
#include "clientprovider/ReadApi.h"

namespace zv::net {

// Frame: length (4, header included), type (1), padding (3), then the body.
constexpr size_t kFrameHeaderSize = 8;
// The largest frame a station receives: it must fit into the 1 MiB input buffer.
constexpr uint32_t kMaxFrameLength = 1048576;
static_assert(kMaxFrameLength == zv::archive::kMaxPictureFileBytes,
              "a picture the archive hands out must fit the frame limit");
// The only frame type stations send: one report message.
constexpr uint8_t kFrameTypeReport = 1;

// Message types (the first 4 bytes of every request and response body).
constexpr uint32_t kMessageCreate = 0;
constexpr uint32_t kMessageClose = 1;
constexpr uint32_t kMessageReadSite = 2;
constexpr uint32_t kMessageReadSiteDate = 3;
constexpr uint32_t kMessageReadSiteDateTime = 4;
constexpr uint32_t kMessageReadSiteDateTimeBackground = 5;
constexpr uint32_t kMessageReadSiteDateTimeFilterEvent = 6;
constexpr uint32_t kMessageReadSiteDateTimeFilterSource = 7;
constexpr uint32_t kMessageReadSiteDateTimeEvent = 8;
constexpr uint32_t kMessageReadSiteDateTimeImage = 9;
constexpr uint32_t kMessageTypeCount = 10;

// Handle types (READ_SITE 0 ... READ_SITE_DATE_TIME_IMAGE 7) and result codes travel as the
// read API defines them (clientprovider/ReadApi.h). Site paths and names travel in fixed
// 260-byte fields, zero-terminated.
constexpr size_t kPathFieldSize = kSiteSlotSize;

// A serving station builds each response in an area of this size: the fixed fields and the
// records (or picture bytes) lie inside it; the tail padding of up to 7 bytes may lie just
// beyond, so a builder's buffer is kResponseBufferSize bytes.
constexpr size_t kResponseAreaSize = 65536;
constexpr size_t kResponseBufferSize = kResponseAreaSize + 8;

// The message type of a body; false when the body is shorter than 4 bytes.
bool PeekMessageType(const uint8_t* body, size_t length, uint32_t* type);
// True for the six list reads (2, 3, 4, 6, 7, 8).
bool IsListMessage(uint32_t type);

struct ReportPacketHeader {
  static constexpr size_t kSize = kFrameHeaderSize;
  uint32_t length = 0;  // total frame length, header included
  uint8_t type = kFrameTypeReport;

  void Encode(uint8_t* out) const;  // kSize bytes, padding zero
  static ReportPacketHeader Decode(const uint8_t* in);
  // The header of a report message with a body of bodyLength bytes.
  static ReportPacketHeader ForBody(uint32_t bodyLength) {
    return ReportPacketHeader{bodyLength + static_cast<uint32_t>(kSize), kFrameTypeReport};
  }
};

// ---- Requests (reading station to serving station) ----

// Create: opens a handle on the serving station.
struct CreateRequest {
  static constexpr size_t kSize = 280;
  int32_t requesterHandle = 0;  // passed as the parent of the serving station's ReadCreate
  int32_t handleType = 0;       // 0..7
  char path[kPathFieldSize] = {};  // zero-terminated; empty for the list of sites
  ReportStamp stamp = {};          // zero when the handle has none

  // path is cut to 259 characters; the bytes after the terminator and the padding are zero.
  void Encode(uint8_t* out) const;
  // False for a short body, another message type, a handle type outside 0..7 or a path
  // field without a terminator.
  static bool Decode(const uint8_t* body, size_t length, CreateRequest* out);
};

struct CloseRequest {
  static constexpr size_t kSize = 8;
  int32_t handle = 0;  // the serving station's handle number

  void Encode(uint8_t* out) const;
  static bool Decode(const uint8_t* body, size_t length, CloseRequest* out);
};

// ReadSite, ReadSiteDate, ReadSiteDateTime, ReadSiteDateTimeFilterEvent,
// ReadSiteDateTimeFilterSource, ReadSiteDateTimeEvent.
struct ListRequest {
  static constexpr size_t kSize = 24;
  uint32_t messageType = kMessageReadSite;
  int32_t handle = 0;
  int32_t count = 0;     // records wanted
  int64_t position = 0;  // first record wanted

  void Encode(uint8_t* out) const;
  // False for a short body, a type that is not a list read, a negative count or a negative
  // position. A count above what one response can hold (ListResponse::MaxRecords) is cut to
  // that number, so a serving station that reads `count` records straight into its response
  // area never overruns it.
  static bool Decode(const uint8_t* body, size_t length, ListRequest* out);
};

struct BackgroundRequest {
  static constexpr size_t kSize = 8;
  int32_t handle = 0;

  void Encode(uint8_t* out) const;
  static bool Decode(const uint8_t* body, size_t length, BackgroundRequest* out);
};

struct ImageRequest {
  static constexpr size_t kSize = 16;
  int32_t handle = 0;
  int64_t number = 0;  // picture number: number / 1000 names its folder, % 1000 its file

  void Encode(uint8_t* out) const;
  // False for a short body, another type or a negative picture number.
  static bool Decode(const uint8_t* body, size_t length, ImageRequest* out);
};

// ---- Responses (serving station to reading station) ----

struct CreateResponse {
  static constexpr size_t kSize = 12;
  int32_t result = 0;
  int32_t handle = 0;  // the serving station's handle; meaningful only with RESULT_DONE

  void Encode(uint8_t* out) const;
  static bool Decode(const uint8_t* body, size_t length, CreateResponse* out);
};

struct CloseResponse {
  static constexpr size_t kSize = 8;
  int32_t result = 0;

  void Encode(uint8_t* out) const;
  static bool Decode(const uint8_t* body, size_t length, CloseResponse* out);
};

// The response to a list read: type, result, position (echoed), n, then n records of the
// type's record size, then the tail padding of the original structure, which declared one
// record and was rounded up to 8 bytes. The body length is therefore
// 20 + n * R + t, also for n = 0 (see BodySize).
struct ListResponse {
  static constexpr size_t kRecordsOffset = 20;
  uint32_t messageType = kMessageReadSite;
  int32_t result = 0;
  int64_t position = 0;  // the request's position, unchanged
  uint32_t count = 0;    // n
  // Encode: the n records to copy to offset 20, or null when they already lie there (a
  // serving station reads them straight into its response area). Decode: points into the
  // body at the first record.
  const uint8_t* records = nullptr;

  // R for a list type (260 site, 3 date, 6 session, 101 filter, 108 sensor, 169 event);
  // 0 for any other type.
  static constexpr size_t RecordSize(uint32_t type) {
    switch (type) {
      case kMessageReadSite: return kPathFieldSize;
      case kMessageReadSiteDate: return sizeof(ReportDate);
      case kMessageReadSiteDateTime: return sizeof(ReportStamp);
      case kMessageReadSiteDateTimeFilterEvent: return zv::archive::kFilterRecordSize;
      case kMessageReadSiteDateTimeFilterSource: return zv::archive::kSensorRecordSize;
      case kMessageReadSiteDateTimeEvent: return zv::archive::kEventRecordSize;
      default: return 0;
    }
  }
  // t: the fixed fields and one record, rounded up to 8 bytes, minus those bytes.
  static constexpr size_t PaddingSize(uint32_t type) {
    const size_t r = RecordSize(type);
    if (r == 0) return 0;
    return (8 - (kRecordsOffset + r) % 8) % 8;
  }
  static constexpr size_t BodySize(uint32_t type, uint32_t count) {
    const size_t r = RecordSize(type);
    return r == 0 ? 0 : kRecordsOffset + r * count + PaddingSize(type);
  }
  // The most records of the type that fit into the response area behind the fixed fields
  // (251 sites, 21,838 dates, 10,919 sessions, 648 filters, 606 sensors, 387 events); 0 for
  // another type.
  static constexpr int32_t MaxRecords(uint32_t type) {
    const size_t r = RecordSize(type);
    return r == 0 ? 0 : static_cast<int32_t>((kResponseAreaSize - kRecordsOffset) / r);
  }

  // Writes the body into out (capacity bytes) and returns its length; 0 when the type is not
  // a list read, the count exceeds MaxRecords or the body does not fit.
  size_t Encode(uint8_t* out, size_t capacity) const;
  // False for a short body, a type that is not a list read, a negative position, or a count
  // larger than the records the body carries. The tail padding is not required.
  static bool Decode(const uint8_t* body, size_t length, ListResponse* out);
};

// ReadSiteDateTimeBackground response: type, result, L, L bytes of JPEG, 3 padding bytes.
struct BackgroundResponse {
  static constexpr size_t kBytesOffset = 12;
  static constexpr size_t kPadding = 3;
  // The largest picture that fits into the response area.
  static constexpr uint32_t kMaxBytes = kResponseAreaSize - kBytesOffset;  // 65,524
  int32_t result = 0;
  uint32_t length = 0;  // L: 0 unless the result is RESULT_DONE
  const uint8_t* bytes = nullptr;  // Encode: the picture, or null when already at offset 12

  static constexpr size_t BodySize(uint32_t length) { return kBytesOffset + length + kPadding; }
  // Writes the body; 0 when it does not fit into capacity or into one frame.
  size_t Encode(uint8_t* out, size_t capacity) const;
  // Writes only the fields before the picture (kBytesOffset bytes), for a sender that gathers
  // head, picture bytes and kPadding zero bytes itself; 0 when L does not fit into one frame.
  size_t EncodeHead(uint8_t* out) const;
  // False for a short body, another type, or an L beyond the bytes the body carries.
  static bool Decode(const uint8_t* body, size_t length, BackgroundResponse* out);
};

// ReadSiteDateTimeImage response: type, result, picture number (echoed), L, L bytes,
// 3 padding bytes.
struct ImageResponse {
  static constexpr size_t kBytesOffset = 20;
  static constexpr size_t kPadding = 3;
  static constexpr uint32_t kMaxBytes = kResponseAreaSize - kBytesOffset;  // 65,516
  int32_t result = 0;
  int64_t number = 0;
  uint32_t length = 0;
  const uint8_t* bytes = nullptr;

  static constexpr size_t BodySize(uint32_t length) { return kBytesOffset + length + kPadding; }
  size_t Encode(uint8_t* out, size_t capacity) const;
  // As BackgroundResponse::EncodeHead.
  size_t EncodeHead(uint8_t* out) const;
  // False for a short body, another type, a negative number, or an L beyond the body.
  static bool Decode(const uint8_t* body, size_t length, ImageResponse* out);
};

}  // namespace zv::net
