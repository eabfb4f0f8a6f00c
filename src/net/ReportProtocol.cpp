/*
 * Turns the report protocol's frame header, requests and responses into bytes at fixed offsets and
 * back. Each message body opens with a 32-bit message type, which the decoders check together with
 * the length before they read further. A message decoder writes to its output only after every
 * check has passed, so a refused body leaves the output as it was. The variable-length encoders
 * return the number of bytes written, or 0 when the message is refused. Decoded records and image
 * bytes are pointers into the received body, not copies.
 */
#include "net/ReportProtocol.h"

#include <cstring>

#include "foundation/Coding.h"

namespace zv::net {

using namespace zv::coding;

// The body lengths of the protocol, as the original 32-bit structures laid them out.
static_assert(ReportPacketHeader::kSize == 8);
static_assert(CreateRequest::kSize == 4 + 4 + 4 + kPathFieldSize + sizeof(ReportStamp) + 2);
static_assert(CloseRequest::kSize == 8 && BackgroundRequest::kSize == 8);
static_assert(ListRequest::kSize == 24 && ImageRequest::kSize == 16);
static_assert(CreateResponse::kSize == 12 && CloseResponse::kSize == 8);
static_assert(ListResponse::BodySize(kMessageReadSite, 1) == 20 + 260);
static_assert(ListResponse::BodySize(kMessageReadSiteDate, 0) == 21);
// Two dates are 2 * 3 record bytes after the 20-byte head, plus the 1 byte of padding that the
// empty list above also carries: 20 + 6 + 1 = 27.
static_assert(ListResponse::BodySize(kMessageReadSiteDate, 2) == 27);
static_assert(ListResponse::BodySize(kMessageReadSiteDateTime, 0) == 26);
static_assert(ListResponse::BodySize(kMessageReadSiteDateTimeFilterEvent, 0) == 27);
static_assert(ListResponse::BodySize(kMessageReadSiteDateTimeFilterSource, 0) == 20);
static_assert(ListResponse::BodySize(kMessageReadSiteDateTimeEvent, 0) == 23);
static_assert(ListResponse::BodySize(kMessageReadSiteDateTimeEvent, 2) == 23 + 2 * 169);
static_assert(ListResponse::MaxRecords(kMessageReadSite) == 251);
// 20 + 21838 * 3 = 65534 bytes; one more date would need 65537 and pass 65536. Changing a record's
// size moves its limit, so both have to be changed together.
static_assert(ListResponse::MaxRecords(kMessageReadSiteDate) == 21838);
static_assert(ListResponse::MaxRecords(kMessageReadSiteDateTime) == 10919);
static_assert(ListResponse::MaxRecords(kMessageReadSiteDateTimeFilterEvent) == 648);
static_assert(ListResponse::MaxRecords(kMessageReadSiteDateTimeFilterSource) == 606);
static_assert(ListResponse::MaxRecords(kMessageReadSiteDateTimeEvent) == 387);
static_assert(BackgroundResponse::BodySize(0) == 15 && ImageResponse::BodySize(0) == 23);
// Head and bytes together come to 65536 in both cases: 12 + 65524 and 20 + 65516.
static_assert(BackgroundResponse::kMaxBytes == 65524 && ImageResponse::kMaxBytes == 65516);
// The largest list response, padding included, fits into a builder's buffer.
static_assert(ListResponse::BodySize(kMessageReadSiteDateTime,
                                     ListResponse::MaxRecords(kMessageReadSiteDateTime)) <=
              kResponseBufferSize);

namespace {

// The room a frame leaves for its body; the background and image encoders measure their byte
// counts against it.
constexpr size_t kMaxBody = kMaxFrameLength - kFrameHeaderSize;

// True when body holds at least `need` bytes and starts with message type `type`.
bool HasType(const uint8_t* body, size_t length, size_t need, uint32_t type) {
  // The tests run left to right, so the type is read only once the pointer and length are known to
  // be good. This relies on need being at least 4, as it is for every caller here.
  return body != nullptr && length >= need && GetU32(body) == type;
}

}  // namespace

bool PeekMessageType(const uint8_t* body, size_t length, uint32_t* type) {
  if (body == nullptr || length < 4 || type == nullptr) return false;
  *type = GetU32(body);
  return true;
}

// A type without a record size is not a list message, so a new list type has to be given its size
// in RecordSize before requests for it are accepted.
bool IsListMessage(uint32_t type) { return ListResponse::RecordSize(type) != 0; }

// ---- Frame header ----

void ReportPacketHeader::Encode(uint8_t* out) const {
  // The length counts the whole frame, these 8 header bytes included: a 20-byte body travels with
  // length 28.
  PutU32(out, length);
  PutU8(out + 4, type);
  memset(out + 5, 0, 3);
}

// Reads the first five bytes without checking anything. The caller must supply them, and must test
// the length against its own limits before relying on it.
ReportPacketHeader ReportPacketHeader::Decode(const uint8_t* in) {
  return ReportPacketHeader{GetU32(in), GetU8(in + 4)};
}

// ---- Requests ----

void CreateRequest::Encode(uint8_t* out) const {
  PutU32(out, kMessageCreate);
  PutI32(out + 4, requesterHandle);
  PutI32(out + 8, handleType);
  char text[kPathFieldSize + 1];
  // The path may fill its field with no terminator, so it is copied into a buffer one byte longer
  // and ended there before it is handled as text.
  memcpy(text, path, kPathFieldSize);
  text[kPathFieldSize] = '\0';
  PutText(out + 12, kPathFieldSize, text);
  PutU8(out + 272, stamp.date.year);
  PutU8(out + 273, stamp.date.month);
  PutU8(out + 274, stamp.date.day);
  PutU8(out + 275, stamp.hour);
  PutU8(out + 276, stamp.minute);
  PutU8(out + 277, stamp.second);
  PutU16(out + 278, 0);
}

bool CreateRequest::Decode(const uint8_t* body, size_t length, CreateRequest* out) {
  if (out == nullptr || !HasType(body, length, kSize, kMessageCreate)) return false;
  const int32_t type = GetI32(body + 8);
  // The range test relies on the handle types being consecutive from READ_SITE to
  // READ_SITE_DATE_TIME_IMAGE.
  if (type < READ_SITE || type > READ_SITE_DATE_TIME_IMAGE) return false;
  const uint8_t* field = body + 12;
  // A terminator must lie inside the field, otherwise the strcpy below would run on into the stamp
  // and beyond. The stamp's own values are passed on without a range check.
  if (memchr(field, 0, kPathFieldSize) == nullptr) return false;
  out->requesterHandle = GetI32(body + 4);
  out->handleType = type;
  memset(out->path, 0, sizeof out->path);
  strcpy(out->path, reinterpret_cast<const char*>(field));
  out->stamp.date.year = GetU8(body + 272);
  out->stamp.date.month = GetU8(body + 273);
  out->stamp.date.day = GetU8(body + 274);
  out->stamp.hour = GetU8(body + 275);
  out->stamp.minute = GetU8(body + 276);
  out->stamp.second = GetU8(body + 277);
  return true;
}

void CloseRequest::Encode(uint8_t* out) const {
  PutU32(out, kMessageClose);
  PutI32(out + 4, handle);
}

bool CloseRequest::Decode(const uint8_t* body, size_t length, CloseRequest* out) {
  if (out == nullptr || !HasType(body, length, kSize, kMessageClose)) return false;
  out->handle = GetI32(body + 4);
  return true;
}

void ListRequest::Encode(uint8_t* out) const {
  PutU32(out, messageType);
  PutI32(out + 4, handle);
  PutI32(out + 8, count);
  // Four filler bytes that put the 64-bit position at offset 16; Decode skips them.
  PutU32(out + 12, 0);
  PutI64(out + 16, position);
}

bool ListRequest::Decode(const uint8_t* body, size_t length, ListRequest* out) {
  if (out == nullptr || body == nullptr || length < kSize) return false;
  const uint32_t type = GetU32(body);
  if (!IsListMessage(type)) return false;
  const int32_t count = GetI32(body + 8);
  const int64_t position = GetI64(body + 16);
  if (count < 0 || position < 0) return false;
  out->messageType = type;
  out->handle = GetI32(body + 4);
  // Too large a count is lowered, not refused: a request for 1000 sites becomes one for 251, the
  // most a single response can hold.
  out->count = count < ListResponse::MaxRecords(type) ? count : ListResponse::MaxRecords(type);
  out->position = position;
  return true;
}

void BackgroundRequest::Encode(uint8_t* out) const {
  PutU32(out, kMessageReadSiteDateTimeBackground);
  PutI32(out + 4, handle);
}

bool BackgroundRequest::Decode(const uint8_t* body, size_t length, BackgroundRequest* out) {
  if (out == nullptr || !HasType(body, length, kSize, kMessageReadSiteDateTimeBackground))
    return false;
  out->handle = GetI32(body + 4);
  return true;
}

void ImageRequest::Encode(uint8_t* out) const {
  PutU32(out, kMessageReadSiteDateTimeImage);
  PutI32(out + 4, handle);
  PutI64(out + 8, number);
}

bool ImageRequest::Decode(const uint8_t* body, size_t length, ImageRequest* out) {
  if (out == nullptr || !HasType(body, length, kSize, kMessageReadSiteDateTimeImage))
    return false;
  const int64_t number = GetI64(body + 8);
  if (number < 0) return false;
  out->handle = GetI32(body + 4);
  out->number = number;
  return true;
}

// ---- Responses ----

void CreateResponse::Encode(uint8_t* out) const {
  // Request and response share the message type, so the type alone does not tell them apart; the
  // receiver must know which direction it is decoding.
  PutU32(out, kMessageCreate);
  PutI32(out + 4, result);
  PutI32(out + 8, handle);
}

bool CreateResponse::Decode(const uint8_t* body, size_t length, CreateResponse* out) {
  if (out == nullptr || !HasType(body, length, kSize, kMessageCreate)) return false;
  out->result = GetI32(body + 4);
  out->handle = GetI32(body + 8);
  return true;
}

void CloseResponse::Encode(uint8_t* out) const {
  PutU32(out, kMessageClose);
  PutI32(out + 4, result);
}

bool CloseResponse::Decode(const uint8_t* body, size_t length, CloseResponse* out) {
  if (out == nullptr || !HasType(body, length, kSize, kMessageClose)) return false;
  out->result = GetI32(body + 4);
  return true;
}

size_t ListResponse::Encode(uint8_t* out, size_t capacity) const {
  const size_t r = RecordSize(messageType);
  if (out == nullptr || r == 0) return 0;
  // Checked before BodySize, so that a huge count cannot overflow the size calculation.
  if (count > static_cast<uint32_t>(MaxRecords(messageType))) return 0;
  const size_t size = BodySize(messageType, count);
  if (size > capacity) return 0;
  if (count > 0 && records == nullptr) return 0;
  // Records already built in place at the offset are not moved. Others are moved before the head
  // is written, because they may overlap the buffer and the head would overwrite them.
  if (records != nullptr && records != out + kRecordsOffset)
    memmove(out + kRecordsOffset, records, r * count);
  PutU32(out, messageType);
  PutI32(out + 4, result);
  PutI64(out + 8, position);
  PutU32(out + 16, count);
  const size_t tail = kRecordsOffset + r * count;
  memset(out + tail, 0, size - tail);
  return size;
}

bool ListResponse::Decode(const uint8_t* body, size_t length, ListResponse* out) {
  if (out == nullptr || body == nullptr || length < kRecordsOffset) return false;
  const uint32_t type = GetU32(body);
  const size_t r = RecordSize(type);
  if (r == 0) return false;
  const int64_t position = GetI64(body + 8);
  const uint32_t count = GetU32(body + 16);
  if (position < 0) return false;
  // Dividing the room avoids the overflow that count * r could suffer. With 3-byte dates, a
  // 27-byte body leaves 7 bytes, so a count of 2 passes and 3 is refused. Missing padding is
  // tolerated.
  if (count > (length - kRecordsOffset) / r) return false;
  out->messageType = type;
  out->result = GetI32(body + 4);
  out->position = position;
  out->count = count;
  // Valid only as long as the caller keeps the body.
  out->records = body + kRecordsOffset;
  return true;
}

size_t BackgroundResponse::Encode(uint8_t* out, size_t capacity) const {
  // Subtracting the constants from the limit, instead of adding them to length, keeps a huge
  // length from wrapping past the test.
  if (out == nullptr || length > kMaxBody - kBytesOffset - kPadding) return 0;
  const size_t size = BodySize(length);
  if (size > capacity) return 0;
  if (length > 0 && bytes == nullptr) return 0;
  if (bytes != nullptr && bytes != out + kBytesOffset) memmove(out + kBytesOffset, bytes, length);
  EncodeHead(out);
  memset(out + kBytesOffset + length, 0, kPadding);
  return size;
}

// Writes only the 12 bytes before the image data, with the length field already set, so the data
// and padding can be supplied separately. There is no capacity argument: the caller must provide
// room for the head.
size_t BackgroundResponse::EncodeHead(uint8_t* out) const {
  if (out == nullptr || length > kMaxBody - kBytesOffset - kPadding) return 0;
  PutU32(out, kMessageReadSiteDateTimeBackground);
  PutI32(out + 4, result);
  PutU32(out + 8, length);
  return kBytesOffset;
}

bool BackgroundResponse::Decode(const uint8_t* body, size_t length, BackgroundResponse* out) {
  if (out == nullptr || !HasType(body, length, kBytesOffset, kMessageReadSiteDateTimeBackground))
    return false;
  const uint32_t bytes = GetU32(body + 8);
  // HasType has ensured at least 12 bytes, so the subtraction cannot wrap. Padding counts as room:
  // a 15-byte body may claim up to 3 bytes, but not 4.
  if (bytes > length - kBytesOffset) return false;
  out->result = GetI32(body + 4);
  out->length = bytes;
  out->bytes = body + kBytesOffset;
  return true;
}

size_t ImageResponse::Encode(uint8_t* out, size_t capacity) const {
  if (out == nullptr || length > kMaxBody - kBytesOffset - kPadding) return 0;
  const size_t size = BodySize(length);
  if (size > capacity) return 0;
  if (length > 0 && bytes == nullptr) return 0;
  if (bytes != nullptr && bytes != out + kBytesOffset) memmove(out + kBytesOffset, bytes, length);
  EncodeHead(out);
  memset(out + kBytesOffset + length, 0, kPadding);
  return size;
}

// Works as the background head does, but takes 20 bytes because the 64-bit image number comes
// before the length.
size_t ImageResponse::EncodeHead(uint8_t* out) const {
  if (out == nullptr || length > kMaxBody - kBytesOffset - kPadding) return 0;
  PutU32(out, kMessageReadSiteDateTimeImage);
  PutI32(out + 4, result);
  PutI64(out + 8, number);
  PutU32(out + 16, length);
  return kBytesOffset;
}

bool ImageResponse::Decode(const uint8_t* body, size_t length, ImageResponse* out) {
  if (out == nullptr || !HasType(body, length, kBytesOffset, kMessageReadSiteDateTimeImage))
    return false;
  const int64_t number = GetI64(body + 8);
  const uint32_t bytes = GetU32(body + 16);
  // A negative number is refused here as in the request. The length is at least 20 by now, so the
  // room left for bytes is never negative.
  if (number < 0 || bytes > length - kBytesOffset) return false;
  out->result = GetI32(body + 4);
  out->number = number;
  out->length = bytes;
  out->bytes = body + kBytesOffset;
  return true;
}

}  // namespace zv::net
