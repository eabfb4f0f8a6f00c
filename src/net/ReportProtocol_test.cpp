/*
 * Pins the report protocol's wire layout by encoding messages into pre-filled buffers and
 * comparing the bytes with hex written out by hand, then feeding bodies back through the decoders.
 * The helpers split the work: one turns hex text into bytes, one runs a fixed-size encoder, and
 * one puts the frame header in front of a body. Later tests patch single fields by offset in an
 * encoded body, so that a refusal can be traced to that field. The expected bytes are literals
 * rather than results of the same encoder, so a change that altered encoder and decoder alike
 * would still fail here.
 */
#include "net/ReportProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Coding.h"

using namespace zv::net;

namespace {

using Bytes = std::vector<uint8_t>;

// Spaces may separate groups, but digits must come in pairs within a group: the pointer moves on
// by two after each byte, so an odd digit at the end would carry it past the terminator.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    unsigned v = 0;
    sscanf(p, "%2x", &v);
    out.push_back(static_cast<uint8_t>(v));
    p += 2;
  }
  return out;
}

// A whole frame: the header for the body, then the body.
Bytes Frame(const Bytes& body) {
  // The 8 is the frame header size. ForBody adds it to the body length, so an 8-byte body is
  // announced as 16 (0x10).
  Bytes frame(8 + body.size());
  ReportPacketHeader::ForBody(static_cast<uint32_t>(body.size())).Encode(frame.data());
  std::copy(body.begin(), body.end(), frame.begin() + 8);
  return frame;
}

// Works for messages with a constant kSize. The 0xCC fill makes a byte that Encode leaves
// unwritten, padding included, show up as CC instead of passing for a zero.
template <class M>
Bytes EncodeFixed(const M& message) {
  Bytes out(M::kSize, 0xCC);
  message.Encode(out.data());
  return out;
}

}  // namespace

TEST(ReportProtocol, CloseRequestAndResponseFramesAreByteExact) {
  CloseRequest close;
  close.handle = 7;
  // Read by offset: frame length 16, frame type 1 with three padding bytes, message type 1, handle
  // 7. Each number has its low byte first.
  EXPECT_EQ(Hex("10000000 01000000 01000000 07000000"), Frame(EncodeFixed(close)));

  CloseResponse response;
  response.result = RESULT_DONE;
  EXPECT_EQ(Hex("10000000 01000000 01000000 03000000"), Frame(EncodeFixed(response)));

  CloseRequest decoded;
  Bytes body = EncodeFixed(close);
  ASSERT_TRUE(CloseRequest::Decode(body.data(), body.size(), &decoded));
  EXPECT_EQ(7, decoded.handle);
}

TEST(ReportProtocol, ReadSiteDateResponseWithTwoDatesIsA35ByteFrame) {
  const uint8_t dates[] = {11, 3, 14, 11, 3, 15};
  ListResponse response;
  response.messageType = kMessageReadSiteDate;
  response.result = RESULT_DONE;
  response.position = 5;
  response.count = 2;
  response.records = dates;
  Bytes body(kResponseBufferSize, 0xCC);
  const size_t size = response.Encode(body.data(), body.size());
  // 20 fixed bytes, two dates of 3 bytes and 1 byte of tail padding: 20 + 3 = 23 rounds up to 24.
  // With the header the frame is 35 bytes, 0x23 on the wire.
  ASSERT_EQ(27u, size);
  body.resize(size);
  const Bytes frame = Frame(body);
  EXPECT_EQ(35u, frame.size());
  EXPECT_EQ(Hex("23000000 01000000"
                "03000000 03000000 0500000000000000 02000000"
                "0B030E 0B030F 00"),
            frame);

  ListResponse decoded;
  ASSERT_TRUE(ListResponse::Decode(body.data(), body.size(), &decoded));
  EXPECT_EQ(kMessageReadSiteDate, decoded.messageType);
  EXPECT_EQ(RESULT_DONE, decoded.result);
  EXPECT_EQ(5, decoded.position);
  EXPECT_EQ(2u, decoded.count);
  // The decoded records point into body, so body must stay alive and unresized while they are
  // read.
  EXPECT_EQ(0, memcmp(dates, decoded.records, sizeof dates));
}

TEST(ReportProtocol, EmptyListResponsesKeepTheirFullFixedLength) {
  // emptyBody is 20 plus the tail padding for one record, although no record is sent. A session
  // has 20 + 6 = 26, rounded up to 32, so 6 padding bytes and a body of 26; a site has 20 + 260 =
  // 280, already a multiple of 8, so none.
  struct Case {
    uint32_t type;
    size_t emptyBody;
    size_t record;
  } cases[] = {
      {kMessageReadSite, 20, 260},
      {kMessageReadSiteDate, 21, 3},
      {kMessageReadSiteDateTime, 26, 6},
      {kMessageReadSiteDateTimeFilterEvent, 27, 101},
      {kMessageReadSiteDateTimeFilterSource, 20, 108},
      {kMessageReadSiteDateTimeEvent, 23, 169},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ListResponse response;
    response.messageType = c.type;
    response.result = RESULT_FAILED;
    Bytes body(kResponseBufferSize, 0xCC);
    ASSERT_EQ(c.emptyBody, response.Encode(body.data(), body.size()));
    // Padding goes out as zeros.
    for (size_t i = 20; i < c.emptyBody; ++i) EXPECT_EQ(0, body[i]) << i;
    EXPECT_EQ(c.record, ListResponse::RecordSize(c.type));
    // The padding depends on the type alone, not on the count: three sessions take 26 + 18 = 44
    // bytes, which is not itself rounded to a multiple of 8.
    EXPECT_EQ(c.emptyBody + 3 * c.record, ListResponse::BodySize(c.type, 3));
    ListResponse decoded;
    EXPECT_TRUE(ListResponse::Decode(body.data(), c.emptyBody, &decoded));
    EXPECT_EQ(0u, decoded.count);
  }
}

TEST(ReportProtocol, CreateRequestLaysOutPathAndStampByOffset) {
  CreateRequest create;
  create.requesterHandle = 4;
  create.handleType = READ_SITE_DATE_TIME_EVENT;
  strcpy(create.path, "Local\\North");
  create.stamp = ReportStamp{{11, 3, 14}, 9, 5, 7};
  Bytes body = EncodeFixed(create);
  // 12 bytes of numbers, the 260-byte path field, 6 bytes of stamp and 2 of padding.
  ASSERT_EQ(280u, body.size());
  EXPECT_EQ(Hex("00000000 04000000 06000000"), Bytes(body.begin(), body.begin() + 12));
  EXPECT_EQ(0, memcmp(body.data() + 12, "Local\\North", 12));  // with its terminator
  // The path's 11 characters and terminator fill offsets 12 to 23, so the rest of its field, up to
  // the stamp at 272, must be zero.
  for (size_t i = 24; i < 272; ++i) ASSERT_EQ(0, body[i]) << i;
  EXPECT_EQ(Hex("0B030E 090507 0000"), Bytes(body.begin() + 272, body.end()));
  EXPECT_EQ(288u, Frame(body).size());

  CreateRequest decoded;
  ASSERT_TRUE(CreateRequest::Decode(body.data(), body.size(), &decoded));
  EXPECT_EQ(4, decoded.requesterHandle);
  EXPECT_EQ(READ_SITE_DATE_TIME_EVENT, decoded.handleType);
  EXPECT_STREQ("Local\\North", decoded.path);
  EXPECT_TRUE(create.stamp == decoded.stamp);

  // A path of 260 characters is cut to 259 and keeps its terminator on the wire.
  memset(create.path, 'x', sizeof create.path);
  body = EncodeFixed(create);
  // The field starts at offset 12: index 258 holds the last character kept and index 259 the
  // terminator.
  EXPECT_EQ('x', body[12 + 258]);
  EXPECT_EQ(0, body[12 + 259]);
}

TEST(ReportProtocol, OtherRequestsAndResponsesAreByteExact) {
  ListRequest list;
  list.messageType = kMessageReadSiteDateTimeEvent;
  list.handle = 2;
  list.count = 10;
  // Five different bytes, so that a wrong byte order or a value cut to 32 bits would show.
  list.position = 0x0102030405LL;
  // The four zero bytes after the count are padding that puts the 64-bit position at offset 16.
  EXPECT_EQ(Hex("08000000 02000000 0A000000 00000000 0504030201000000"), EncodeFixed(list));

  BackgroundRequest background;
  background.handle = 3;
  EXPECT_EQ(Hex("05000000 03000000"), EncodeFixed(background));

  ImageRequest image;
  image.handle = 3;
  image.number = 1002;
  // 1002 is 0x3EA. The number follows the handle directly, since offset 8 is already aligned for
  // 64 bits.
  EXPECT_EQ(Hex("09000000 03000000 EA03000000000000"), EncodeFixed(image));

  CreateResponse create;
  create.result = RESULT_DONE;
  create.handle = 9;
  EXPECT_EQ(Hex("00000000 03000000 09000000"), EncodeFixed(create));

  Bytes body(kResponseBufferSize, 0xCC);
  BackgroundResponse picture;
  picture.result = RESULT_DONE;
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
  picture.bytes = jpeg;
  picture.length = 4;
  // 12 + 4 + 3: the three padding bytes are a fixed number, not a rounding of the picture length.
  ASSERT_EQ(19u, picture.Encode(body.data(), body.size()));
  EXPECT_EQ(Hex("05000000 03000000 04000000 FFD8FFD9 000000"), Bytes(body.begin(), body.begin() + 19));

  ImageResponse missing;
  missing.result = RESULT_FAILED;
  missing.number = 1002;
  // With no picture the fixed fields and padding still go out, 20 + 0 + 3, and the picture number
  // is echoed so the reader can match the failure to its request.
  ASSERT_EQ(23u, missing.Encode(body.data(), body.size()));
  EXPECT_EQ(Hex("09000000 02000000 EA03000000000000 00000000 000000"),
            Bytes(body.begin(), body.begin() + 23));

  ImageResponse decoded;
  ASSERT_TRUE(ImageResponse::Decode(body.data(), 23, &decoded));
  EXPECT_EQ(RESULT_FAILED, decoded.result);
  EXPECT_EQ(1002, decoded.number);
  EXPECT_EQ(0u, decoded.length);
}

TEST(ReportProtocol, RequestDecodersRefuseFieldsOutOfRange) {
  CreateRequest create;
  create.handleType = READ_SITE_DATE;
  strcpy(create.path, "Local");
  const Bytes good = EncodeFixed(create);
  CreateRequest c;
  ASSERT_TRUE(CreateRequest::Decode(good.data(), good.size(), &c));
  EXPECT_FALSE(CreateRequest::Decode(good.data(), good.size() - 1, &c));  // short
  // The handle type lies at offset 8. -1 and 8 are the nearest values outside 0..7.
  for (int32_t type : {-1, 8, 0x7FFFFFFF}) {
    Bytes bad = good;
    zv::coding::PutI32(bad.data() + 8, type);
    EXPECT_FALSE(CreateRequest::Decode(bad.data(), bad.size(), &c)) << type;
  }
  Bytes unterminated = good;
  // Fills the path field exactly. The stamp behind it is all zeros, so a search for the terminator
  // that ran past the field would wrongly find one.
  memset(unterminated.data() + 12, 'a', 260);
  EXPECT_FALSE(CreateRequest::Decode(unterminated.data(), unterminated.size(), &c));
  Bytes otherType = good;
  zv::coding::PutU32(otherType.data(), kMessageClose);
  EXPECT_FALSE(CreateRequest::Decode(otherType.data(), otherType.size(), &c));

  ListRequest list;
  list.messageType = kMessageReadSite;
  list.count = 10;
  ListRequest l;
  Bytes body = EncodeFixed(list);
  ASSERT_TRUE(ListRequest::Decode(body.data(), body.size(), &l));
  EXPECT_EQ(10, l.count);
  // Types 5 and 9 are reads too, but have their own request layouts; 10 is the first number past
  // the known types.
  struct {
    uint32_t type;
    int32_t count;
    int64_t position;
  } refused[] = {{kMessageReadSite, -1, 0},
                 {kMessageReadSite, 1, -1},
                 {kMessageCreate, 1, 0},
                 {kMessageReadSiteDateTimeBackground, 1, 0},
                 {kMessageReadSiteDateTimeImage, 1, 0},
                 {10, 1, 0}};
  for (const auto& r : refused) {
    list.messageType = r.type;
    list.count = r.count;
    list.position = r.position;
    body = EncodeFixed(list);
    EXPECT_FALSE(ListRequest::Decode(body.data(), body.size(), &l)) << r.type << " " << r.count;
  }
  EXPECT_FALSE(ListRequest::Decode(body.data(), 23, &l));

  // Counts are cut to what one response area holds.
  for (uint32_t type : {kMessageReadSite, kMessageReadSiteDateTime, kMessageReadSiteDateTimeEvent}) {
    list.messageType = type;
    list.count = 0x7FFFFFFF;
    list.position = 0;
    body = EncodeFixed(list);
    ASSERT_TRUE(ListRequest::Decode(body.data(), body.size(), &l));
    EXPECT_EQ(ListResponse::MaxRecords(type), l.count);
    // The bound is the buffer, not the area: 10,919 sessions end at 20 + 65,514 = 65,534, and
    // their 6 padding bytes reach 65,540, beyond 65,536 but within 65,544.
    EXPECT_LE(ListResponse::BodySize(type, static_cast<uint32_t>(l.count)), kResponseBufferSize);
  }

  ImageRequest image;
  image.number = -5;
  body = EncodeFixed(image);
  ImageRequest i;
  EXPECT_FALSE(ImageRequest::Decode(body.data(), body.size(), &i));
}

TEST(ReportProtocol, ResponseDecodersRefuseCountsAndLengthsBeyondTheBody) {
  Bytes body(kResponseBufferSize, 0);
  ListResponse list;
  list.messageType = kMessageReadSiteDateTimeEvent;
  list.count = 2;
  // The records already lie where Encode would copy them, as when a station reads straight into
  // its response area.
  list.records = body.data() + ListResponse::kRecordsOffset;
  const size_t size = list.Encode(body.data(), body.size());
  ListResponse decoded;
  EXPECT_TRUE(ListResponse::Decode(body.data(), size, &decoded));
  EXPECT_TRUE(ListResponse::Decode(body.data(), 20 + 2 * 169, &decoded));  // padding optional
  // Two events need 20 + 338 = 358 bytes; at 357 the last record is incomplete.
  EXPECT_FALSE(ListResponse::Decode(body.data(), 20 + 2 * 169 - 1, &decoded));
  // The count lies at offset 16. Multiplied by 169 in 32 bits it would wrap round, so the bound
  // has to hold for such values as well.
  zv::coding::PutU32(body.data() + 16, 0xFFFFFFFFu);
  EXPECT_FALSE(ListResponse::Decode(body.data(), size, &decoded));
  // Puts a valid count back, so that only the negative position at offset 8 can cause the next
  // refusal.
  zv::coding::PutU32(body.data() + 16, 0);
  zv::coding::PutI64(body.data() + 8, -1);
  EXPECT_FALSE(ListResponse::Decode(body.data(), size, &decoded));

  // The encoder refuses more records than the response area holds.
  list.count = static_cast<uint32_t>(ListResponse::MaxRecords(kMessageReadSiteDateTimeEvent)) + 1;
  EXPECT_EQ(0u, list.Encode(body.data(), body.size()));

  Bytes picture = Hex("05000000 03000000 05000000 FFD8FFD9");  // says 5 bytes, carries 4
  BackgroundResponse b;
  EXPECT_FALSE(BackgroundResponse::Decode(picture.data(), picture.size(), &b));
  // With the length corrected the same bytes decode, although the three padding bytes are absent.
  zv::coding::PutU32(picture.data() + 8, 4);
  ASSERT_TRUE(BackgroundResponse::Decode(picture.data(), picture.size(), &b));
  EXPECT_EQ(4u, b.length);
  // The picture is not copied: the pointer refers to the caller's body at offset 12.
  EXPECT_EQ(picture.data() + 12, b.bytes);

  Bytes image = Hex("09000000 03000000 FFFFFFFFFFFFFFFF 00000000 000000");
  ImageResponse im;
  EXPECT_FALSE(ImageResponse::Decode(image.data(), image.size(), &im));  // negative number

  uint32_t type;
  EXPECT_FALSE(PeekMessageType(image.data(), 3, &type));
  ASSERT_TRUE(PeekMessageType(image.data(), 4, &type));
  EXPECT_EQ(kMessageReadSiteDateTimeImage, type);
}
