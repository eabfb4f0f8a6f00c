#include "remote/ZvReportRemoteClient.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "foundation/Coding.h"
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
  int DoReadSiteDateTimeImage(int, int64_t* number, CZvImageJPEG* image) override {
    return *number == 1 ? Fill(picture, image) : RESULT_FAILED;
  }
  std::string background;
  std::string picture;

 private:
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
  int Send(CZvReportSocket* connection, const void* data, int length) override {
    lastConnection = connection;
    responses.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
  }
  // Serves one request body; the response body, or "" when none was sent.
  std::string Serve(const std::string& body) {
    responses.clear();
    DispatchPacket(reinterpret_cast<CZvReportSocket*>(this), body.data(),
                   static_cast<int>(body.size() + kFrameHeaderSize));
    return responses.empty() ? std::string() : responses.front();
  }
  std::deque<std::string> responses;
  CZvReportSocket* lastConnection = nullptr;
};

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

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

std::string ListBody(uint32_t type, int handle, int count, int64_t position) {
  std::string body(ListRequest::kSize, '\0');
  ListRequest{type, handle, count, position}.Encode(reinterpret_cast<uint8_t*>(body.data()));
  return body;
}

struct Station {
  Station() { client.Link(&source); }
  ~Station() { client.ReadCloseAll(); }
  // Opens a handle through a Create request; its number at this station.
  int Open(int type, const std::string& path) {
    const std::string response = client.Serve(CreateBody(type, path));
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
  ASSERT_EQ(12u, created.size());
  EXPECT_EQ(kMessageCreate, GetU32(U(created)));
  EXPECT_EQ(RESULT_DONE, GetI32(U(created) + 4));
  const int handle = GetI32(U(created) + 8);
  const HandleInfo* info = station.client.GetHandleInfo(handle);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(42, info->parent);
  EXPECT_EQ(&station.source, info->provider);
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacketCreate", "DateTime 11/3/14 9:5:7"));

  std::string close(CloseRequest::kSize, '\0');
  CloseRequest{handle}.Encode(reinterpret_cast<uint8_t*>(close.data()));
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
  memset(unterminated.data() + 12, 'A', kPathFieldSize);  // 260 bytes, no terminator
  std::string badType = CreateBody(READ_SITE_DATE, "Local");
  zv::coding::PutI32(reinterpret_cast<uint8_t*>(badType.data()) + 8, 8);
  std::string negativeType = CreateBody(READ_SITE_DATE, "Local");
  zv::coding::PutI32(reinterpret_cast<uint8_t*>(negativeType.data()) + 8, -1);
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
  for (int i = 0; i < 4; ++i) EXPECT_EQ(nullptr, station.client.GetHandleInfo(i));
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacket", "Request <0> is malformed"));

  // List reads with a negative count or position, or too short: no records, the full layout.
  const int handle = station.Open(READ_SITE_DATE, "Local");
  station.source.dates = {{11, 3, 14}};
  for (const std::string& body :
       {ListBody(kMessageReadSiteDate, handle, -1, 0), ListBody(kMessageReadSiteDate, handle, 5, -3),
        ListBody(kMessageReadSiteDate, handle, 5, 0).substr(0, 20)}) {
    const std::string response = station.client.Serve(body);
    ASSERT_EQ(21u, response.size());
    EXPECT_EQ(kMessageReadSiteDate, GetU32(U(response)));
    EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));
    EXPECT_EQ(0, GetI64(U(response) + 8));
    EXPECT_EQ(0u, GetU32(U(response) + 16));
  }
  // Pictures with a negative number or a short body.
  std::string picture(ImageRequest::kSize, '\0');
  ImageRequest{handle, -2}.Encode(reinterpret_cast<uint8_t*>(picture.data()));
  std::string response = station.client.Serve(picture);
  ASSERT_EQ(23u, response.size());
  EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));
  response = station.client.Serve(std::string("\x05\0\0", 4));
  ASSERT_EQ(15u, response.size());
  EXPECT_EQ(RESULT_BAD_PARAMETER, GetI32(U(response) + 4));
}

TEST(RemoteClient, UnknownHandlesAndTypesGetNoData) {
  Station station;
  LogCapture log;
  for (int handle : {-1, 3, 1 << 30}) {
    const std::string response =
        station.client.Serve(ListBody(kMessageReadSiteDateTimeEvent, handle, 10, 0));
    ASSERT_EQ(23u, response.size());
    EXPECT_EQ(RESULT_NO_PROVIDER, GetI32(U(response) + 4)) << handle;
    EXPECT_EQ(0u, GetU32(U(response) + 16));
  }
  std::string unknown(8, '\0');
  zv::coding::PutU32(reinterpret_cast<uint8_t*>(unknown.data()), 10);
  EXPECT_EQ("", station.client.Serve(unknown));
  EXPECT_TRUE(log.Contains("CZvReportRemoteClient::DispatchPacket", "Unknown response type 10"));
  EXPECT_EQ("", station.client.Serve(std::string("\x02", 1)));
}

TEST(RemoteClient, ListReadsCarryWhatTheReadApiReturnsCutToTheResponseArea) {
  Station station;
  for (int i = 0; i < 30000; ++i)
    station.source.dates.push_back(
        ReportDate{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)});
  const int handle = station.Open(READ_SITE_DATE, "Local");

  // Two dates: a 27-byte body with the position echoed.
  std::string response = station.client.Serve(ListBody(kMessageReadSiteDate, handle, 2, 7));
  ASSERT_EQ(27u, response.size());
  EXPECT_EQ(RESULT_MORE, GetI32(U(response) + 4));
  EXPECT_EQ(7, GetI64(U(response) + 8));
  EXPECT_EQ(2u, GetU32(U(response) + 16));
  EXPECT_EQ(std::string("\x07\0\0\x08\0\0", 6), response.substr(20, 6));

  // More than one response holds: cut to 21,838 records.
  response = station.client.Serve(ListBody(kMessageReadSiteDate, handle, 100000, 0));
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
  response = station.client.Serve(ListBody(kMessageReadSiteDateTimeEvent, events, 10, 1));
  ASSERT_EQ(23u + 4 * 169, response.size());
  EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
  EXPECT_EQ(records.substr(169), response.substr(20, 4 * 169));

  // Sites: this station's own providers at the top level.
  const std::string created = station.client.Serve(CreateBody(READ_SITE, ""));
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
  ASSERT_EQ(kMaxFrameLength - kFrameHeaderSize, response.size());
  EXPECT_EQ(RESULT_DONE, GetI32(U(response) + 4));
  EXPECT_EQ(1, GetI64(U(response) + 8));
  EXPECT_EQ(station.source.picture, response.substr(20, station.source.picture.size()));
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
