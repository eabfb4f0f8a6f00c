/*
 * Feeds hand-encoded request bodies to CZvReportRemoteClient and checks the answers byte by byte.
 * A Station links a provider with settable data to a client whose Send keeps the response instead
 * of transmitting it, so a test runs from Serve through DispatchPacket and the provider back to
 * the captured bytes. Tests first open a handle with a Create request and then name that handle in
 * list, picture and close requests. Handles belong to the connection they were opened on, which is
 * why some tests pass explicit connection addresses through ServeFrom. The read data is set
 * directly on the provider, before the read that should return it.
 */
#include "remote/ZvReportRemoteClient.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "foundation/ZvMetrics.h"
#include "net/ReportProtocol.h"
#include "support/FakeLoaderProvider.h"
#include "support/LogCapture.h"
#include "support/RemoteStations.h"
#include "support/TempDir.h"

using namespace zv::net;
using zv::coding::GetI32;
using zv::coding::GetI64;
using zv::coding::GetU32;
using zv::test::Bytes;
using zv::test::LogCapture;
using zv::test::TempDir;

namespace {

const ReportStamp kStamp{{11, 3, 14}, 9, 5, 7};

// A provider whose pictures are given byte strings (any bytes: the read API carries files).
class PictureProvider : public zv::test::FakeLoaderProvider {
 public:
  explicit PictureProvider(const char* name) : FakeLoaderProvider(name) {}
  int DoReadSiteDateTimeBackground(int, CZvImageJPEG* image) override {
    return Fill(background, image);
  }
  // Picture number 1 is the sole one that exists here; another number fails even while picture is
  // set, which the image test uses to get a provider failure.
  int DoReadSiteDateTimeImage(int, int64_t* number, CZvImageJPEG* image) override {
    return *number == 1 ? Fill(picture, image) : RESULT_FAILED;
  }
  std::string background;
  std::string picture;

 private:
  // The image is loaded from a path, so the bytes take a detour through a file in the temporary
  // directory, overwritten by the next call. Empty bytes fail before the file is touched, which
  // makes an unset background or picture read as one the provider does not have.
  int Fill(const std::string& bytes, CZvImageJPEG* image) {
    if (bytes.empty()) return RESULT_FAILED;
    const std::string path = m_dir / "picture.jpg";
    zv::test::WriteFile(path, bytes);
    return image->Load(path.c_str()) == 1 ? RESULT_DONE : RESULT_FAILED;
  }
  TempDir m_dir;
};

class CapturingClient : public CZvReportRemoteClient {
 public:
  // Copies the bytes, so a response stays readable after the client has reused or released its
  // buffer. Returning the full length reports a complete send.
  int Send(CZvReportSocket* connection, const void* data, int length) override {
    lastConnection = connection;
    responses.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
  }
  // Serves one request body; the response body, or "" when none was sent.
  std::string Serve(const std::string& body) {
    // The client's own address serves as the connection: it is non-null and stays the same for the
    // whole test, so handles opened through Serve can be used by later Serve calls.
    return ServeFrom(reinterpret_cast<CZvReportSocket*>(this), body);
  }
  // The same, as if the request came on connection (an address that is never used).
  std::string ServeFrom(CZvReportSocket* connection, const std::string& body) {
    responses.clear();
    // The length counts the frame header although the pointer is to the body that follows it. An
    // 8-byte body is therefore passed as 8 + kFrameHeaderSize; passing the bare body size would
    // make the request look too short.
    DispatchPacket(connection, body.data(), static_cast<int>(body.size() + kFrameHeaderSize));
    return responses.empty() ? std::string() : responses.front();
  }
  std::deque<std::string> responses;
  CZvReportSocket* lastConnection = nullptr;
};

// The pointer is valid only while the string lives. Calling it on a temporary response works
// because the value is read within the same full expression.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Paths longer than the field less one byte are cut, so a body without a path terminator cannot be
// built here; the malformed-request test overwrites the encoded bytes for that.
std::string CreateBody(int type, const std::string& path, int requester = 5) {
  std::string body(CreateRequest::kSize, '\0');
  CreateRequest request;
  request.requesterHandle = requester;
  request.handleType = type;
  strncpy(request.path, path.c_str(), sizeof request.path - 1);
  request.stamp = kStamp;
  request.Encode(reinterpret_cast<uint8_t*>(body.data()));
  return body;
}

// Count and position are signed and encoded unchecked, so tests can send negative values through
// it.
std::string ListBody(uint32_t type, int handle, int count, int64_t position) {
  std::string body(ListRequest::kSize, '\0');
  ListRequest{type, handle, count, position}.Encode(reinterpret_cast<uint8_t*>(body.data()));
  return body;
}

// The source is declared before the client and so is destroyed after it: the linked provider still
// exists while the destructor closes the open handles and while the client itself goes.
struct Station {
  Station() { client.Link(&source); }
  ~Station() { client.ReadCloseAll(); }
  // Opens a handle through a Create request; its number at this station.
  int Open(int type, const std::string& path) {
    const std::string response = client.Serve(CreateBody(type, path));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns int. A failed Create is thus reported, but the test goes on with
    // whatever number the response holds.
    EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
    return GetI32(U(response) + 8);
  }
  PictureProvider source{"Local"};
  CapturingClient client;
};

TEST(RemoteClient, CreateAndCloseAreAnsweredInTheirLayout) {
  Station station;
  LogCapture log(LOG_TRACE);
  const std::string created = station.client.Serve(CreateBody(READ_SITE_DATE, "Local", 42));
  // A Create response is three 32-bit fields: message type at 0, result at 4, handle number at 8.
  ASSERT_EQ(12u, created.size());
  EXPECT_EQ(kMessageCreate, GetU32(U(created)));
  EXPECT_EQ(RESULT_DONE, GetI32(U(created) + 4));
  const int handle = GetI32(U(created) + 8);
  const HandleInfo* info = station.client.GetHandleInfo(handle);
  ASSERT_NE(nullptr, info);
  // The requester handle from the request, 42, is stored as the parent of the new handle.
  EXPECT_EQ(42, info->parent);
  EXPECT_EQ(&station.source, info->provider);
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacketCreate", "DateTime 11/3/14 9:5:7"));

  std::string close(CloseRequest::kSize, '\0');
  CloseRequest{handle}.Encode(reinterpret_cast<uint8_t*>(close.data()));
  // The expected strings need an explicit length because they contain zero bytes. The first close
  // answers 3; the repeat answers 6, as the handle is no longer open.
  EXPECT_EQ(std::string("\x01\0\0\0\x03\0\0\0", 8), station.client.Serve(close));
  EXPECT_EQ(std::string("\x01\0\0\0\x06\0\0\0", 8), station.client.Serve(close));
}

TEST(RemoteClient, MalformedRequestsAreAnsweredWithBadParameter) {
  Station station;
  LogCapture log;
  struct Case {
    const char* name;
    std::string body;
  };
  std::string unterminated = CreateBody(READ_SITE_DATE, "Local");
  // The path field starts at byte 12 of the encoded body. Filling the whole field leaves no zero
  // byte in it, so reading it as a C string would run on into the stamp.
  memset(unterminated.data() + 12, 'A', kPathFieldSize);  // 260 bytes, no terminator
  std::string badType = CreateBody(READ_SITE_DATE, "Local");
  // Byte 8 holds the handle type. The values 8 and -1 test both sides of the accepted range.
  zv::coding::PutI32(reinterpret_cast<uint8_t*>(badType.data()) + 8, 8);
  std::string negativeType = CreateBody(READ_SITE_DATE, "Local");
  zv::coding::PutI32(reinterpret_cast<uint8_t*>(negativeType.data()) + 8, -1);
  // Each of these must get the full 12-byte Create response, even the body cut to 100 bytes, so
  // that the peer can decode the refusal like any other answer.
  const Case cases[] = {
      {"unterminated path", unterminated},
      {"type 8", badType},
      {"type -1", negativeType},
      {"parent folder", CreateBody(READ_SITE_DATE, "..\\Local")},
      {"inner parent folder", CreateBody(READ_SITE_DATE, "Local\\..\\..\\x")},
      {"absolute", CreateBody(READ_SITE_DATE, "\\Local")},
      {"drive", CreateBody(READ_SITE_DATE, "C:\\Local")},
      {"short", CreateBody(READ_SITE_DATE, "Local").substr(0, 100)},
  };
  for (const Case& c : cases) {
    const std::string response = station.client.Serve(c.body);
    ASSERT_EQ(12u, response.size()) << c.name;
    EXPECT_EQ(kMessageCreate, GetU32(U(response))) << c.name;
    EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4)) << c.name;
  }
  // Refused Creates must not use up table entries; the handle opened next starts from an empty
  // table.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(nullptr, station.client.GetHandleInfo(i));
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacket", "Request <0> is malformed"));

  // List reads with a negative count or position, or too short: no records, the full layout,
  // the request's own position echoed (none in a short body).
  const int handle = station.Open(READ_SITE_DATE, "Local");
  station.source.dates = {{11, 3, 14}};
  // Each body is paired with the position expected back. The last one asks for position 9 but is
  // cut to 20 bytes, so it counts as too short and 0 comes back instead.
  const struct {
    std::string body;
    int64_t position;
  } lists[] = {{ListBody(kMessageReadSiteDate, handle, -1, 7), 7},
               {ListBody(kMessageReadSiteDate, handle, 5, -3), -3},
               {ListBody(kMessageReadSiteDate, handle, 5, 9).substr(0, 20), 0}};
  for (const auto& c : lists) {
    const std::string response = station.client.Serve(c.body);
    // A date list takes 21 bytes plus 3 per record, so 21 means that no record is attached.
    ASSERT_EQ(21u, response.size());
    EXPECT_EQ(kMessageReadSiteDate, GetU32(U(response)));
    EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));
    EXPECT_EQ(c.position, GetI64(U(response) + 8));
    EXPECT_EQ(0u, GetU32(U(response) + 16));
  }
  // Pictures with a negative number (echoed) or a short body.
  std::string picture(ImageRequest::kSize, '\0');
  ImageRequest{handle, -2}.Encode(reinterpret_cast<uint8_t*>(picture.data()));
  std::string response = station.client.Serve(picture);
  ASSERT_EQ(23u, response.size());
  EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));
  EXPECT_EQ(-2, GetI64(U(response) + 8));
  // The length 4 takes in the literal's own terminator: the bytes are 5, 0, 0, 0, a complete
  // message type with no handle after it.
  response = station.client.Serve(std::string("\x05\0\0", 4));
  // This layout has no 64-bit field to echo, which makes it 8 bytes shorter than the 23 of the
  // numbered picture response.
  ASSERT_EQ(15u, response.size());
  EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));
}

// The path comes from the peer and ends up in the log. Written raw, its line break would start a
// new line that reads like a log entry of its own.
TEST(RemoteClient, APathWithALineBreakIsLoggedOnOneLine) {
  Station station;
  LogCapture log;
  const std::string forged = "ERROR 00000000 Forged::Line: a line the peer wrote";
  const std::string response =
      station.client.Serve(CreateBody(READ_SITE_DATE, "..\\x\n" + forged));
  EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));
  // The break must appear as the four characters \x0a, with the rest of the path following on the
  // same line.
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacketCreate",
                           "Path <..\\x\\x0a" + forged + "> leads out of the archive"));
  EXPECT_EQ(1, log.Count(forged));
}

TEST(RemoteClient, UnknownHandlesAndTypesGetNoData) {
  Station station;
  LogCapture log;
  // No handle has been opened, so these cover a negative number, a small one not in use and one
  // far beyond the table. They give RESULT_NO_PROVIDER, whereas a handle owned by another
  // connection gives RESULT_BAD_HANDLE.
  for (int handle : {-1, 3, 1 << 30}) {
    const std::string response =
        station.client.Serve(ListBody(kMessageReadSiteDateTimeEvent, handle, 10, 0));
    ASSERT_EQ(23u, response.size());
    EXPECT_EQ(RESULT_NO_PROVIDER, GetI32(U(response) + 4)) << handle;
    EXPECT_EQ(0u, GetU32(U(response) + 16));
  }
  std::string unknown(8, '\0');
  zv::coding::PutU32(reinterpret_cast<uint8_t*>(unknown.data()), 10);
  // With an unknown type there is no response layout to answer in, so nothing is sent. The
  // one-byte body below cannot even hold the 32-bit type and is dropped as well.
  EXPECT_EQ("", station.client.Serve(unknown));
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacket", "Unknown response type 10"));
  EXPECT_EQ("", station.client.Serve(std::string("\x02", 1)));
}

// Every request is counted by its message type; one without a known type (or too short to
// have one) in a slot of its own.
TEST(RemoteClient, RequestsAreCountedByType) {
  Station station;
  LogCapture log;
  // The counters belong to the process and may already hold requests from other tests, so the test
  // compares differences instead of absolute values.
  CZvMetrics& metrics = CZvMetrics::Process();
  uint64_t before[CZvMetrics::kRequestTypes];
  for (size_t i = 0; i < CZvMetrics::kRequestTypes; ++i)
    before[i] = CZvMetrics::Read(metrics.requests[i]);

  // Open sends a Create request itself, which is the one counted under kMessageCreate below.
  const int handle = station.Open(READ_SITE_DATE, "Local");
  station.client.Serve(ListBody(kMessageReadSiteDate, handle, 10, 0));
  station.client.Serve(ListBody(kMessageReadSiteDate, handle, 10, 0));
  std::string unknown(8, '\0');
  zv::coding::PutU32(reinterpret_cast<uint8_t*>(unknown.data()), 10);
  station.client.Serve(unknown);
  station.client.Serve(std::string("\x02", 1));

  std::vector<uint64_t> added(CZvMetrics::kRequestTypes);
  for (size_t i = 0; i < CZvMetrics::kRequestTypes; ++i)
    added[i] = CZvMetrics::Read(metrics.requests[i]) - before[i];
  std::vector<uint64_t> want(CZvMetrics::kRequestTypes, 0);
  want[kMessageCreate] = 1;
  want[kMessageReadSiteDate] = 2;
  // Type 10 and the one-byte body share this slot.
  want[CZvMetrics::kUnknownRequest] = 2;
  // Comparing the whole vector also proves that no other counter moved.
  EXPECT_EQ(want, added);
}

TEST(RemoteClient, ListReadsCarryWhatTheReadApiReturnsCutToTheResponseArea) {
  Station station;
  // Each date holds its own index in three bytes, lowest first, so a record shows where it was
  // read from: index 7 is 07 00 00 and index 300 is 2C 01 00.
  for (int i = 0; i < 30000; ++i)
    station.source.dates.push_back(
        ReportDate{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)});
  const int handle = station.Open(READ_SITE_DATE, "Local");

  // Two dates: a 27-byte body with the position echoed.
  std::string response = station.client.Serve(ListBody(kMessageReadSiteDate, handle, 2, 7));
  ASSERT_EQ(27u, response.size());
  // RESULT_MORE because 2 of the 29,993 dates from position 7 on were returned.
  EXPECT_EQ(RESULT_MORE, GetI32(U(response) + 4));
  EXPECT_EQ(7, GetI64(U(response) + 8));
  EXPECT_EQ(2u, GetU32(U(response) + 16));
  EXPECT_EQ(std::string("\x07\0\0\x08\0\0", 6), response.substr(20, 6));

  // More than one response holds: cut to 21,838 records.
  response = station.client.Serve(ListBody(kMessageReadSiteDate, handle, 100000, 0));
  // 21,838 dates make 21 + 3 * 21,838 = 65,535 bytes; one more would need 65,538 and exceed 64
  // KiB. The result stays RESULT_MORE, as 8,162 dates are left, so the reader knows to ask again.
  EXPECT_EQ(21838u, GetU32(U(response) + 16));
  EXPECT_EQ(ListResponse::BodySize(kMessageReadSiteDate, 21838), response.size());
  EXPECT_EQ(RESULT_MORE, GetI32(U(response) + 4));

  // A count of 0 reads nothing.
  response = station.client.Serve(ListBody(kMessageReadSiteDate, handle, 0, 0));
  EXPECT_EQ(21u, response.size());
  EXPECT_EQ(0u, GetU32(U(response) + 16));

  // The events of a session, records as they are.
  const std::string records = Bytes(169 * 5, 4);
  station.source.events.assign(records.begin(), records.end());
  const int events = station.Open(READ_SITE_DATE_TIME_EVENT, "Local");
  // Ten events are asked for from position 1 of five, so four come back, and RESULT_DONE tells
  // that the end was reached.
  response = station.client.Serve(ListBody(kMessageReadSiteDateTimeEvent, events, 10, 1));
  ASSERT_EQ(23u + 4 * 169, response.size());
  EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
  EXPECT_EQ(records.substr(169), response.substr(20, 4 * 169));

  // Sites: this station's own providers at the top level.
  const std::string created = station.client.Serve(CreateBody(READ_SITE, ""));
  // An empty path is accepted for a READ_SITE handle, where it means the top level.
  const int sites = GetI32(U(created) + 8);
  response = station.client.Serve(ListBody(kMessageReadSite, sites, 1000, 0));
  ASSERT_EQ(20u + 260, response.size());
  EXPECT_STREQ("Local", response.c_str() + 20);
}

TEST(RemoteClient, PicturesAreSentWholeUpToWhatOneFrameHolds) {
  Station station;
  LogCapture log;
  station.source.background = Bytes(200000, 1);  // larger than the 64 KiB list area
  const int background = station.Open(READ_SITE_DATE_TIME_BACKGROUND, "Local");
  std::string request(BackgroundRequest::kSize, '\0');
  BackgroundRequest{background}.Encode(reinterpret_cast<uint8_t*>(request.data()));
  std::string response = station.client.Serve(request);
  // A background goes out as 12 bytes of fields, the picture and 3 more bytes. It is not subject
  // to the cut that list reads get.
  ASSERT_EQ(15u + 200000, response.size());
  EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
  EXPECT_EQ(200000u, GetU32(U(response) + 8));
  EXPECT_EQ(station.source.background, response.substr(12, 200000));

  // The largest picture that fits into a 1 MiB frame goes; one byte more does not.
  const int image = station.Open(READ_SITE_DATE_TIME_IMAGE, "Local");
  std::string asked(ImageRequest::kSize, '\0');
  ImageRequest{image, 1}.Encode(reinterpret_cast<uint8_t*>(asked.data()));
  station.source.picture = Bytes(CZvReportRemoteClient::kMaxImageBytes, 2);
  response = station.client.Serve(asked);
  // The response must fill the frame exactly, which ties kMaxImageBytes to the frame length: a
  // change to the header or response layout has to change that limit too.
  ASSERT_EQ(kMaxFrameLength - kFrameHeaderSize, response.size());
  EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
  EXPECT_EQ(1, GetI64(U(response) + 8));
  EXPECT_EQ(station.source.picture, response.substr(20, station.source.picture.size()));
  // A picture too large by one byte is refused as a whole, since a truncated file would be of no
  // use. The answer is the empty 23-byte layout with a length of 0.
  station.source.picture += "x";
  response = station.client.Serve(asked);
  ASSERT_EQ(23u, response.size());
  EXPECT_EQ(RESULT_FAILED, GetI32(U(response) + 4));
  EXPECT_EQ(0u, GetU32(U(response) + 16));
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacketReadSiteDateTimeImage",
                           "does not fit into one frame"));

  // A picture the provider does not have: its result and L = 0.
  ImageRequest{image, 2}.Encode(reinterpret_cast<uint8_t*>(asked.data()));
  response = station.client.Serve(asked);
  ASSERT_EQ(23u, response.size());
  EXPECT_EQ(RESULT_FAILED, GetI32(U(response) + 4));
  EXPECT_EQ(2, GetI64(U(response) + 8));
}

TEST(RemoteClient, ConnectNoticesAreLogged) {
  // A plain client instead of the capturing one, so that the class's own Send is the one called at
  // the end.
  CZvReportRemoteClient client;
  LogCapture log;
  EXPECT_EQ(1, client.DispatchConnect(reinterpret_cast<CZvReportSocket*>(0x1234), 1));
  EXPECT_EQ(1, client.DispatchConnect(reinterpret_cast<CZvReportSocket*>(0x1234), 0));
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchConnect", "0x1234 CONNECTED"));
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchConnect", "0x1234 DISCONNECTED"));
  // Without a transport nothing is sent.
  EXPECT_EQ(0, client.Send(nullptr, "x", 1));
}

}  // namespace

namespace {

// Two connections, told apart by address only.
CZvReportSocket* const kFirst = reinterpret_cast<CZvReportSocket*>(0x1000);
CZvReportSocket* const kSecond = reinterpret_cast<CZvReportSocket*>(0x2000);

std::string CloseBody(int handle) {
  std::string body(CloseRequest::kSize, '\0');
  CloseRequest{handle}.Encode(reinterpret_cast<uint8_t*>(body.data()));
  return body;
}

// Looks at handle numbers 0 to 1023 only, well above the 257 handles that the largest test here
// has open at once. Taking the base class lets it count both the client's table and a provider's.
int CountOpen(CZvReportLoaderClient& table) {
  int n = 0;
  for (int i = 0; i < 1024; ++i) n += table.GetHandleInfo(i) != nullptr;
  return n;
}

// Opens a handle in its own table, then refuses it, as a provider may.
class RefusingProvider : public zv::test::FakeLoaderProvider {
 public:
  using FakeLoaderProvider::FakeLoaderProvider;
  int ReadCreate(int type, const char* path, const ReportStamp* stamp, int* handle,
                 int parent) override {
    // The handle number is already set when the failure is returned, so the caller has to close
    // that handle although the Create failed.
    CZvReportLoaderClient::ReadCreate(type, path, stamp, handle, parent);
    return RESULT_FAILED;
  }
};

}  // namespace

// Ownership is checked in both directions: another connection cannot use or close the handle, and
// the disconnect of its owner closes it without a Close request.
TEST(RemoteClient, AHandleServesOnlyTheConnectionThatOpenedItAndClosesWithIt) {
  Station station;
  station.source.dates = {{11, 3, 14}};
  const std::string created = station.client.ServeFrom(kFirst, CreateBody(READ_SITE_DATE, "Local"));
  ASSERT_EQ(RESULT_DONE, GetI32(U(created) + 4));
  const int handle = GetI32(U(created) + 8);
  EXPECT_EQ(1, station.client.GetConnectionHandleCount(kFirst));

  // Every request of another connection naming it is refused, its position or number echoed.
  std::string background(BackgroundRequest::kSize, '\0');
  BackgroundRequest{handle}.Encode(reinterpret_cast<uint8_t*>(background.data()));
  std::string picture(ImageRequest::kSize, '\0');
  ImageRequest{handle, 9}.Encode(reinterpret_cast<uint8_t*>(picture.data()));
  // One row per request kind that names a handle, with the size its response has when it carries
  // no data. Close is among them, so a refusal must also leave the handle open, as checked after
  // the loop.
  const struct {
    std::string body;
    size_t size;
    int echoAt;  // offset of the echoed 64-bit field, -1: none
    int64_t echo;
  } refused[] = {{ListBody(kMessageReadSiteDate, handle, 5, 7), 21, 8, 7},
                 {background, 15, -1, 0},
                 {picture, 23, 8, 9},
                 {CloseBody(handle), 8, -1, 0}};
  for (const auto& c : refused) {
    const std::string response = station.client.ServeFrom(kSecond, c.body);
    ASSERT_EQ(c.size, response.size()) << GetU32(U(c.body));
    EXPECT_EQ(RESULT_BAD_HANDLE, GetI32(U(response) + 4)) << GetU32(U(c.body));
    if (c.echoAt >= 0) {
      EXPECT_EQ(c.echo, GetI64(U(response) + c.echoAt));
    }
  }
  ASSERT_NE(nullptr, station.client.GetHandleInfo(handle));
  const std::string read = station.client.ServeFrom(kFirst, ListBody(kMessageReadSiteDate, handle, 5, 0));
  EXPECT_EQ(RESULT_DONE, GetI32(U(read) + 4));
  EXPECT_EQ(1u, GetU32(U(read) + 16));

  // The owner goes: so does its handle, here and at the provider.
  station.client.ServeFrom(kFirst, CreateBody(READ_SITE_DATE, "Local"));
  // An open handle takes an entry in the client's table and another in the provider's, so both are
  // counted to see that neither is left behind.
  EXPECT_EQ(2, CountOpen(station.source));
  // This connection opened nothing, so its disconnect must leave both of the other's handles
  // alone.
  station.client.DispatchConnect(kSecond, 0);
  EXPECT_EQ(2, CountOpen(station.client));
  station.client.DispatchConnect(kFirst, 0);
  EXPECT_EQ(0, CountOpen(station.client));
  EXPECT_EQ(0, CountOpen(station.source));
  EXPECT_EQ(0, station.client.GetConnectionHandleCount(kFirst));
}

TEST(RemoteClient, ARefusedCreateLeavesNoHandleOpen) {
  Station station;
  RefusingProvider gone("Gone");
  station.client.Link(&gone);
  const std::string refused = station.client.ServeFrom(kFirst, CreateBody(READ_SITE_DATE, "Gone"));
  EXPECT_EQ(RESULT_FAILED, GetI32(U(refused) + 4));
  // The client's own entry, the one the provider opened before refusing and the connection's count
  // must all be undone; otherwise repeated refusals would use up the connection's allowance.
  EXPECT_EQ(0, CountOpen(station.client));
  EXPECT_EQ(0, CountOpen(gone));
  EXPECT_EQ(0, station.client.GetConnectionHandleCount(kFirst));
  // The next Create gets the lowest number again.
  EXPECT_EQ(0, station.Open(READ_SITE_DATE, "Local"));
}

TEST(RemoteClient, OneConnectionOpensAtMost256Handles) {
  Station station;
  LogCapture log;
  const std::string create = CreateBody(READ_SITE_DATE, "Local");
  for (int i = 0; i < CZvConnectionHandles::kMaxPerConnection; ++i)
    ASSERT_EQ(RESULT_DONE, GetI32(U(station.client.ServeFrom(kFirst, create)) + 4)) << i;
  // The loop used up the allowance with handles 0 to 255; this Create is number 257 and is refused
  // without opening anything.
  std::string response = station.client.ServeFrom(kFirst, create);
  EXPECT_EQ(RESULT_FAILED, GetI32(U(response) + 4));
  EXPECT_EQ(256, CountOpen(station.client));
  EXPECT_EQ(1, log.Count("holds 256 handles, no more are opened"));
  // Another connection is not held back; a handle closed makes room again.
  EXPECT_EQ(RESULT_DONE, GetI32(U(station.client.ServeFrom(kSecond, create)) + 4));
  // Handle 256 went to the second connection, so closing 17 leaves 17 as the lowest free number,
  // and the next Create gets it.
  EXPECT_EQ(std::string("\x01\0\0\0\x03\0\0\0", 8), station.client.ServeFrom(kFirst, CloseBody(17)));
  response = station.client.ServeFrom(kFirst, create);
  EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
  EXPECT_EQ(17, GetI32(U(response) + 8));
}
