#include "remote/ZvReportRemoteProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Coding.h"
#include "net/ReportProtocol.h"
#include "remote/ZvReportRemoteClient.h"
#include "support/FileFault.h"
#include "support/LogCapture.h"
#include "support/QueuedRemote.h"
#include "support/RemoteStations.h"
#include "support/TempDir.h"

using namespace zv::net;
using zv::test::Bytes;
using zv::test::PictureBytes;
using zv::test::LogCapture;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

using namespace zv::test::queued;

// Connects remote and opens a handle on the events of kStamp's session, its Create answered.
int ConnectedEventsHandle(QueuedProvider& remote) {
  remote.DispatchConnect(1);
  int h = -1;
  EXPECT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &h, 0));
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 4));
  return h;
}

TEST(RemoteProvider, FirstSiteReadFillsTheCacheOnceAndASecondHandleReadsItAtOnce) {
  Loop loop;
  std::vector<std::unique_ptr<zv::test::FakeLoaderProvider>> below;
  for (int i = 0; i < 3; ++i) {
    below.push_back(
        std::make_unique<zv::test::FakeLoaderProvider>(("Sub" + std::to_string(i)).c_str()));
    loop.source.CZvReportLoaderClient::Link(below.back().get());
  }
  loop.remote.DispatchConnect(1);
  const int h = loop.reader.Open(READ_SITE, "North");
  char names[10 * kSiteSlotSize];
  int64_t position = 0;
  int n = -1;
  EXPECT_EQ(RESULT_MORE, loop.reader.ReadSite(h, &position, names, 10, &n));
  EXPECT_EQ(0, n);
  loop.Pump();
  EXPECT_EQ(RESULT_DONE, loop.reader.ReadSite(h, &position, names, 10, &n));
  ASSERT_EQ(1, n);
  EXPECT_STREQ("North\\Local", names);
  const std::string cached = ReadFile(loop.Cache("site.dat"));
  EXPECT_EQ(SiteSlot("Local"), cached);
  EXPECT_TRUE(fs::is_directory(loop.Cache("Local")));

  // The site below: three names, fetched in the background and listed once.
  std::vector<std::string> sites;
  const int sub = loop.reader.Open(READ_SITE, "North\\Local");
  position = 0;
  loop.reader.ReadSite(sub, &position, names, 10, &n);
  loop.Pump();
  position = 0;
  EXPECT_EQ(RESULT_DONE, loop.reader.ReadSite(sub, &position, names, 10, &n));
  ASSERT_EQ(3, n);
  EXPECT_STREQ("North\\Local\\Sub0", names);
  EXPECT_STREQ("North\\Local\\Sub2", names + 2 * kSiteSlotSize);
  EXPECT_TRUE(fs::is_directory(loop.Cache("Local/Sub1")));

  // A second handle reads the cache before any answer, and its refetch adds nothing.
  const int again = loop.reader.Open(READ_SITE, "North\\Local");
  position = 0;
  EXPECT_EQ(RESULT_MORE, loop.reader.ReadSite(again, &position, names, 10, &n));
  EXPECT_EQ(3, n);
  loop.Pump();
  EXPECT_EQ(3u * kSiteSlotSize, ReadFile(loop.Cache("Local/site.dat")).size());
}

// The first request waiting to be answered: its position and count.
std::pair<int64_t, int> FrontRequest(const Loop& loop) {
  ListRequest request;
  if (!FrontRequest(loop.remote, &request)) return {-1, 0};
  EXPECT_EQ(kMessageReadSiteDateTimeEvent, request.messageType);
  return {request.position, request.count};
}

TEST(RemoteProvider, EventReadsAskForTheRecordsThatFollowTheCacheAndPagesAhead) {
  using Asked = std::pair<int64_t, int>;
  static_assert(CZvReadAhead::kPages == 2);
  Loop loop;
  loop.ListLaterDate();
  const std::string events = Bytes(169 * 300, 7);
  loop.source.events.assign(events.begin(), events.end());
  loop.remote.DispatchConnect(1);
  const int h = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  loop.Pump();  // the Create
  std::string got;
  const std::string file = loop.Cache("Local/DATE_11_03_14/TIME_09_05_07/event.dat");

  // Record 0, 20 asked, the cache has none: records 0..19 are asked for. Once they come, the
  // next two pages of 20 are asked for ahead of the reader, one after the other, and no more.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 0, 20, &got));
  ASSERT_EQ(1u, loop.remote.requests.size());
  EXPECT_EQ(Asked(0, 20), FrontRequest(loop));
  ASSERT_TRUE(loop.Step());
  EXPECT_EQ(Asked(20, 20), FrontRequest(loop));
  ASSERT_TRUE(loop.Step());
  EXPECT_EQ(Asked(40, 20), FrontRequest(loop));
  ASSERT_TRUE(loop.Step());
  EXPECT_TRUE(loop.remote.requests.empty());
  EXPECT_EQ(events.substr(0, 60 * 169), ReadFile(file));

  // From record 50, 50 asked, 60 cached: the 10 come back and 40 more are asked from record
  // 60; then two pages of 50 ahead.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 50, 50, &got));
  EXPECT_EQ(events.substr(50 * 169, 10 * 169), got);
  EXPECT_EQ(Asked(60, 40), FrontRequest(loop));
  ASSERT_TRUE(loop.Step());
  EXPECT_EQ(Asked(100, 50), FrontRequest(loop));
  EXPECT_EQ(2, loop.Pump());  // the pages ahead, and nothing after them
  EXPECT_EQ(events.substr(0, 200 * 169), ReadFile(file));

  // A read the cache satisfies whole asks for nothing (not for 0 records), unless it ends
  // within two pages of the cached end: then the pages up to there are asked for.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 10, 10, &got));
  EXPECT_EQ(events.substr(10 * 169, 10 * 169), got);
  EXPECT_TRUE(loop.remote.requests.empty());
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 150, 30, &got));
  EXPECT_EQ(events.substr(150 * 169, 30 * 169), got);
  EXPECT_EQ(Asked(200, 30), FrontRequest(loop));
  EXPECT_EQ(2, loop.Pump());
  EXPECT_EQ(events.substr(0, 260 * 169), ReadFile(file));

  // A read that starts beyond the cache (record 280, 260 cached) asks from record 260, so that
  // every record lands at its own number.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 280, 10, &got));
  EXPECT_EQ(0u, got.size());
  EXPECT_EQ(Asked(260, 30), FrontRequest(loop));
  loop.Pump();
  EXPECT_EQ(events, ReadFile(file));
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 280, 10, &got));
  EXPECT_EQ(events.substr(280 * 169, 10 * 169), got);

  // To the end: the last records, then RESULT_DONE from the cache alone.
  EXPECT_EQ(RESULT_DONE, ReadEvents(loop.reader, h, 200, 150, &got));
  EXPECT_EQ(events.substr(200 * 169), got);
  EXPECT_TRUE(loop.remote.requests.empty());
}

TEST(RemoteProvider, AReadRepeatedWhileItsRequestWaitsSeesEveryResponseAndConnectionChange) {
  Loop loop;
  const std::string events = Bytes(169 * 100, 5);
  loop.source.events.assign(events.begin(), events.end());
  loop.remote.DispatchConnect(1);
  const int a = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  const int b = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  loop.Pump();  // both Creates
  std::string got;

  // b's request goes out; a waits behind it and asks nothing twice while it waits.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, b, 0, 20, &got));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, a, 0, 20, &got));
  EXPECT_EQ(1u, loop.remote.requests.size());
  // The answer to b fills a's records too: a sees them at once.
  ASSERT_TRUE(loop.Step());
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, a, 0, 20, &got));
  EXPECT_EQ(events.substr(0, 20 * 169), got);
  loop.Pump();

  // Waiting for records beyond the cache (and its page read ahead) when the connection drops:
  // the cache answers at once, and says it may not be all.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, a, 80, 20, &got));
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, a, 80, 20, &got));
  loop.remote.requests.clear();
  loop.remote.DispatchConnect(0);
  EXPECT_EQ(RESULT_FAILED, ReadEvents(loop.reader, a, 80, 20, &got));
  EXPECT_EQ(0u, got.size());
  loop.remote.DispatchConnect(1);
  loop.Pump();
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, a, 80, 20, &got));
  loop.Pump();
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, a, 80, 20, &got));
  EXPECT_EQ(events.substr(80 * 169), got);
}

// Session records the remote station cannot read (it answers RESULT_FAILED with none) fail
// the read here too, for a finished session and for one that may still change, instead of
// reading as an empty list.
TEST(RemoteProvider, RecordsTheStationCannotReadFailTheRead) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "may still change");
    TempDir dir;
    if (finished) Loop::ListLaterDateIn(dir / "cache");
    QueuedProvider remote;
    remote.Create("North", (dir / "cache").c_str());
    const int h = ConnectedEventsHandle(remote);
    int64_t position = 0;
    std::vector<uint8_t> buffer(169 * 10);
    int n = -1;
    EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeEvent(h, &position, buffer.data(), 10, &n));
    ListRequest asked;
    ASSERT_TRUE(FrontRequest(remote, &asked));
    remote.Take();
    remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_FAILED, asked.position, ""));
    EXPECT_EQ(RESULT_FAILED, remote.DoReadSiteDateTimeEvent(h, &position, buffer.data(), 10, &n));
    EXPECT_EQ(0, n);
  }
}

// A station that answers a list RESULT_FAILED (a relay that could not reach the site behind
// it, answering from its cache) fails the read here too, with the records it sent, instead of
// settling as a complete list; so do session records it sent with RESULT_FAILED. Nothing more
// is asked for the handle.
TEST(RemoteProvider, AFailedListAnswerFailsTheReadWithTheRecordsItBrought) {
  const std::string stamp(reinterpret_cast<const char*>(&kStamp), sizeof kStamp);
  struct Case {
    const char* name;
    int type;
    const char* path;
    std::string records;  // what the station sends with RESULT_FAILED
    size_t size;
  };
  const Case cases[] = {
      {"sites", READ_SITE, "", SiteSlot("Local") + SiteSlot("Far"), kSiteSlotSize},
      {"dates", READ_SITE_DATE, "Local", std::string("\x0b\x03\x0e", 3), 3},
      {"sessions", READ_SITE_DATE_TIME, "Local", stamp, 6},
      {"events", READ_SITE_DATE_TIME_EVENT, "Local", Bytes(169 * 2, 6), 169},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A finished session: its records are not refreshed.
    if (c.type == READ_SITE_DATE_TIME_EVENT) Loop::ListLaterDateIn(dir / "cache");
    QueuedProvider remote;
    remote.Create("North", (dir / "cache").c_str());
    remote.DispatchConnect(1);
    int h = -1;
    ASSERT_EQ(RESULT_DONE, remote.ReadCreate(c.type, c.path, &kStamp, &h, 0));
    remote.Take();
    remote.Answer(CreateAnswer(RESULT_DONE, 4));
    std::vector<uint8_t> out(c.size * 10);
    auto read = [&](int* n) {
      int64_t position = 0;
      switch (c.type) {
        case READ_SITE:
          return remote.DoReadSite(h, &position, reinterpret_cast<char*>(out.data()), 10, n);
        case READ_SITE_DATE:
          return remote.DoReadSiteDate(h, &position, reinterpret_cast<ReportDate*>(out.data()),
                                       10, n);
        case READ_SITE_DATE_TIME:
          return remote.DoReadSiteDateTime(h, &position,
                                           reinterpret_cast<ReportStamp*>(out.data()), 10, n);
        default: return remote.DoReadSiteDateTimeEvent(h, &position, out.data(), 10, n);
      }
    };
    int n = -1;
    EXPECT_EQ(RESULT_MORE, read(&n));
    ListRequest asked;
    ASSERT_TRUE(FrontRequest(remote, &asked));
    remote.Take();
    remote.Answer(ListAnswer(static_cast<uint32_t>(c.type) + 2, RESULT_FAILED, asked.position,
                             c.records));
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(RESULT_FAILED, read(&n));
      ASSERT_EQ(c.records.size() / c.size, static_cast<size_t>(n));
      EXPECT_EQ(c.records, std::string(reinterpret_cast<const char*>(out.data()), n * c.size));
    }
    EXPECT_TRUE(remote.requests.empty());
  }
}

TEST(RemoteProvider, RecordsOtherThanTheOnesAskedForAreNotWritten) {
  TempDir dir;
  Loop::ListLaterDateIn(dir / "cache");
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  int h = ConnectedEventsHandle(remote);
  int64_t position = 0;
  std::vector<uint8_t> buffer(169 * 10);
  int n = 0;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeEvent(h, &position, buffer.data(), 10, &n));
  remote.Take();
  // The answer claims records 5.. although the cache ends at 0: nothing is written.
  LogCapture log;
  remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_MORE, 5, Bytes(169 * 3, 1)));
  EXPECT_FALSE(fs::exists(dir / "cache/Local/DATE_11_03_14/TIME_09_05_07/event.dat") &&
               fs::file_size(dir / "cache/Local/DATE_11_03_14/TIME_09_05_07/event.dat") > 0);
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeEvent"));

  // Records asked for after the cache end, which shrank meanwhile, would leave a gap: they
  // are not written either.
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &h, 0));
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 5));
  position = 0;
  remote.DoReadSiteDateTimeEvent(h, &position, buffer.data(), 3, &n);
  remote.Take();
  remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_MORE, 0, Bytes(169 * 3, 2)));
  const std::string file = dir / "cache/Local/DATE_11_03_14/TIME_09_05_07/event.dat";
  ASSERT_EQ(169u * 3, fs::file_size(file));
  position = 0;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeEvent(h, &position, buffer.data(), 10, &n));
  EXPECT_EQ(3, n);
  ListRequest request;
  const std::string asked = remote.Take();
  ASSERT_TRUE(ListRequest::Decode(reinterpret_cast<const uint8_t*>(asked.data()), asked.size(),
                                  &request));
  EXPECT_EQ(3, request.position);
  fs::resize_file(file, 0);
  remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_MORE, 3, Bytes(169 * 7, 3)));
  EXPECT_EQ(0u, fs::file_size(file));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchPacketReadSiteDateTimeEvent",
                           "Can't place to cache"));
}

TEST(RemoteProvider, ADisconnectRecoversTheRequestInFlight) {
  Loop loop;
  const std::string events = Bytes(169 * 30, 3);
  loop.source.events.assign(events.begin(), events.end());
  loop.remote.DispatchConnect(1);

  // A Create lost with its connection is sent again on the next one, for the same handle.
  const int h = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  ASSERT_EQ(1u, loop.remote.requests.size());
  EXPECT_EQ(kMessageCreate, TypeOf(loop.remote.Take()));
  EXPECT_EQ(1, loop.remote.IsRequestInFlight());
  loop.remote.DispatchConnect(0);
  EXPECT_EQ(0, loop.remote.IsRequestInFlight());
  std::string got;
  EXPECT_EQ(RESULT_FAILED, ReadEvents(loop.reader, h, 0, 10, &got));  // offline: the cache only
  EXPECT_TRUE(loop.remote.requests.empty());
  loop.remote.DispatchConnect(1);
  ASSERT_EQ(1u, loop.remote.requests.size());
  EXPECT_EQ(kMessageCreate, TypeOf(loop.remote.requests.front()));
  loop.Pump();

  // A read lost with its connection: after the reconnect the handle is created again (the
  // remote station may have restarted) and the same records are asked again.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 0, 10, &got));
  EXPECT_EQ(kMessageReadSiteDateTimeEvent, TypeOf(loop.remote.Take()));
  loop.remote.DispatchConnect(0);
  loop.remote.DispatchConnect(1);
  EXPECT_EQ(kMessageCreate, TypeOf(loop.remote.requests.front()));
  loop.Pump();  // the records asked, then the pages after them, read ahead
  EXPECT_EQ(events.substr(0, 30 * 169),
            ReadFile(loop.Cache("Local/DATE_11_03_14/TIME_09_05_07/event.dat")));
  // The remote station saw two handles opened and one of them used.
  int open = 0;
  for (int i = 0; i < 4; ++i) open += loop.server.GetHandleInfo(i) != nullptr;
  EXPECT_EQ(2, open);

  // A Close lost with its connection: the handle is released here; the old connection's
  // handle number is not sent on the new connection.
  HandleRemoteInfo info;
  ASSERT_TRUE(loop.remote.GetRemoteInfo(0, &info));
  const int inner = 0;
  EXPECT_EQ(RESULT_DONE, loop.remote.ReadClose(inner));
  EXPECT_EQ(kMessageClose, TypeOf(loop.remote.Take()));
  loop.remote.DispatchConnect(0);
  EXPECT_EQ(nullptr, loop.remote.GetHandleInfo(inner));
  loop.remote.DispatchConnect(1);
  EXPECT_TRUE(loop.remote.requests.empty());
}

TEST(RemoteProvider, ClosingAHandleTheRemoteStationDoesNotHoldReleasesItAtOnce) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());

  // Never sent (offline).
  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  EXPECT_EQ(RESULT_DONE, remote.ReadClose(h));
  EXPECT_EQ(nullptr, remote.GetHandleInfo(h));

  // Refused by the remote station.
  remote.DispatchConnect(1);
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Unknown", nullptr, &h, 0));
  EXPECT_EQ(kMessageCreate, TypeOf(remote.Take()));
  remote.Answer(CreateAnswer(RESULT_BAD_PARAMETER, -1));
  EXPECT_EQ(RESULT_DONE, remote.ReadClose(h));
  EXPECT_EQ(nullptr, remote.GetHandleInfo(h));
  EXPECT_TRUE(remote.requests.empty());

  // Closed while its Create is on the way, then refused.
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Unknown", nullptr, &h, 0));
  EXPECT_EQ(kMessageCreate, TypeOf(remote.Take()));
  EXPECT_EQ(RESULT_DONE, remote.ReadClose(h));
  EXPECT_NE(nullptr, remote.GetHandleInfo(h));
  remote.Answer(CreateAnswer(RESULT_FAILED, -1));
  EXPECT_EQ(nullptr, remote.GetHandleInfo(h));

  // Closed while its Create is on the way, then opened: the Close follows, and the entry goes
  // with its answer.
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  remote.Take();
  EXPECT_EQ(RESULT_DONE, remote.ReadClose(h));
  remote.Answer(CreateAnswer(RESULT_DONE, 9));
  const std::string close = remote.Take();
  ASSERT_EQ(8u, close.size());
  EXPECT_EQ(kMessageClose, TypeOf(close));
  EXPECT_EQ(9, zv::coding::GetI32(reinterpret_cast<const uint8_t*>(close.data()) + 4));
  EXPECT_NE(nullptr, remote.GetHandleInfo(h));
  std::string answer(CloseResponse::kSize, '\0');
  CloseResponse{RESULT_DONE}.Encode(reinterpret_cast<uint8_t*>(answer.data()));
  remote.Answer(answer);
  EXPECT_EQ(nullptr, remote.GetHandleInfo(h));
}

TEST(RemoteProvider, ReceivedSiteNamesThatLeadOutOfTheCacheAreSkipped) {
  TempDir dir;
  const std::string root = dir / "cache";
  QueuedProvider remote;
  remote.Create("North", root.c_str());
  remote.DispatchConnect(1);
  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE, nullptr, nullptr, &h, 0));
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 1));
  EXPECT_EQ(kMessageReadSite, TypeOf(remote.Take()));
  std::string names = SiteSlot("..") + SiteSlot("\\Root") + SiteSlot("/Root") +
                      SiteSlot("C:Drive") + SiteSlot("") + SiteSlot("Good") +
                      SiteSlot("A\\..\\..\\Escape") + SiteSlot("Far\\Below") +
                      std::string(kSiteSlotSize, 'x') + SiteSlot("Good");
  remote.Answer(ListAnswer(kMessageReadSite, RESULT_DONE, 0, names));
  EXPECT_EQ(SiteSlot("Good") + SiteSlot("Far\\Below"), ReadFile(root + "/site.dat"));
  std::vector<std::string> inRoot;
  for (const auto& e : fs::directory_iterator(root)) inRoot.push_back(e.path().filename());
  std::sort(inRoot.begin(), inRoot.end());
  EXPECT_EQ((std::vector<std::string>{"Far", "Good", "site.dat"}), inRoot);
  EXPECT_TRUE(fs::is_directory(root + "/Far/Below"));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir.Path())) beside.push_back(e.path().filename());
  EXPECT_EQ((std::vector<std::string>{"cache"}), beside);
}

TEST(RemoteProvider, ResponsesThatAnswerNothingAskedAreNotApplied) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  LogCapture log;
  // Nothing asked yet.
  remote.Answer(ListAnswer(kMessageReadSiteDate, RESULT_DONE, 0, std::string("\x0b\x03\x0e", 3)));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchPacket",
                           "Packet destroyed without processing"));
  EXPECT_FALSE(fs::exists(dir / "cache/date.dat"));

  remote.DispatchConnect(1);
  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 2));
  EXPECT_EQ(kMessageReadSiteDate, TypeOf(remote.Take()));
  // A response of another type does not answer the date request: not placed, and the handle
  // stops fetching (a peer that answers at cross purposes is not asked again and again).
  remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_MORE, 0, Bytes(169, 2)));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchPacket",
                           "Response <8> does not answer request <3>"));
  EXPECT_TRUE(remote.requests.empty());
  EXPECT_FALSE(fs::exists(dir / "cache/Local/date.dat"));

  // An unknown type is logged and counts as the answer.
  int h2 = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h2, 0));
  remote.Take();
  std::string unknown(8, '\0');
  zv::coding::PutU32(reinterpret_cast<uint8_t*>(unknown.data()), 12);
  remote.Answer(unknown);
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchPacket", "Unknown response type 12"));
  EXPECT_EQ(0, remote.IsRequestInFlight());
}

// Links planted in the cache in place of a list, a record file and pictures are not read
// through: offline they read as nothing cached, and a response is not written through them.
TEST(RemoteProvider, LinksPlantedInTheCacheAreNeitherReadNorWrittenThrough) {
  TempDir dir;
  const std::string session = dir / "cache/Local/DATE_11_03_14/TIME_09_05_07";
  fs::create_directories(session + "/image00000000");
  const std::string secret = dir / "secret";
  const std::string kept = PictureBytes(169 * 4, 3);
  ASSERT_TRUE(WriteFile(secret, kept));
  for (const std::string& link : {dir / "cache/Local/date.dat", session + "/event.dat",
                                  session + "/background.jpg",
                                  session + "/image00000000/image000.jpg"})
    fs::create_symlink(secret, link);
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());

  auto open = [&](int type, const ReportStamp* stamp) {
    int h = -1;
    EXPECT_EQ(RESULT_DONE, remote.ReadCreate(type, "Local", stamp, &h, 0));
    return h;
  };
  ReportDate dates[8];
  int64_t position = 0;
  int n = -1;
  remote.DoReadSiteDate(open(READ_SITE_DATE, nullptr), &position, dates, 8, &n);
  EXPECT_EQ(0, n);
  std::vector<uint8_t> buffer(169 * 8);
  const int events = open(READ_SITE_DATE_TIME_EVENT, &kStamp);
  position = 0;
  remote.DoReadSiteDateTimeEvent(events, &position, buffer.data(), 8, &n);
  EXPECT_EQ(0, n);
  CZvImageJPEG image;
  EXPECT_NE(RESULT_DONE,
            remote.DoReadSiteDateTimeBackground(open(READ_SITE_DATE_TIME_BACKGROUND, &kStamp),
                                                &image));
  int64_t number = 0;
  EXPECT_NE(RESULT_DONE,
            remote.DoReadSiteDateTimeImage(open(READ_SITE_DATE_TIME_IMAGE, &kStamp), &number,
                                           &image));

  // Online, the events asked for arrive but are not written through the link.
  QueuedProvider online;
  online.Create("North", (dir / "cache").c_str());
  const int h = ConnectedEventsHandle(online);
  position = 0;
  EXPECT_EQ(RESULT_MORE, online.DoReadSiteDateTimeEvent(h, &position, buffer.data(), 8, &n));
  ListRequest asked;
  ASSERT_TRUE(FrontRequest(online, &asked));
  online.Take();
  online.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_DONE, asked.position,
                           Bytes(169 * static_cast<size_t>(asked.count), 1)));
  EXPECT_EQ(kept, ReadFile(secret));
}

TEST(RemoteProvider, PicturesComeFromTheCacheOrAreKnownToBeMissing) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  const std::string session = dir / "cache/Local/DATE_11_03_14/TIME_09_05_07";
  fs::create_directories(session + "/image00000001");
  const std::string cached = PictureBytes(3000, 5);
  ASSERT_TRUE(WriteFile(session + "/image00000001/image234.jpg", cached));

  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE_TIME_IMAGE, "Local", &kStamp, &h, 0));
  CZvImageJPEG image;
  int64_t number = 1234;
  // Offline: a cached picture is there, any other is not.
  EXPECT_EQ(RESULT_DONE, remote.DoReadSiteDateTimeImage(h, &number, &image));
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(1, image.GetBuffer(&data, &size));
  EXPECT_EQ(cached, std::string(reinterpret_cast<char*>(data), size));
  number = 7;
  EXPECT_EQ(RESULT_FAILED, remote.DoReadSiteDateTimeImage(h, &number, &image));
  number = int64_t{1} << 40;
  EXPECT_EQ(RESULT_FAILED, remote.DoReadSiteDateTimeImage(h, &number, &image));

  // Online: a missing picture is asked for; once the remote station says it has none, the
  // read answers RESULT_FAILED instead of asking for ever.
  remote.DispatchConnect(1);
  remote.Take();
  remote.Answer(CreateAnswer(RESULT_DONE, 3));
  number = 7;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeImage(h, &number, &image));
  const std::string request = remote.Take();
  ImageRequest asked;
  ASSERT_TRUE(ImageRequest::Decode(reinterpret_cast<const uint8_t*>(request.data()),
                                   request.size(), &asked));
  EXPECT_EQ(3, asked.handle);
  EXPECT_EQ(7, asked.number);
  std::string answer(ImageResponse::BodySize(0), '\0');
  ImageResponse{RESULT_FAILED, 7, 0, nullptr}.Encode(reinterpret_cast<uint8_t*>(answer.data()),
                                                     answer.size());
  remote.Answer(answer);
  EXPECT_EQ(RESULT_FAILED, remote.DoReadSiteDateTimeImage(h, &number, &image));
  EXPECT_TRUE(remote.requests.empty());

  // One that arrives is cached under its number.
  number = 2001;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeImage(h, &number, &image));
  remote.Take();
  const std::string picture = PictureBytes(100000, 9);
  answer.assign(ImageResponse::BodySize(static_cast<uint32_t>(picture.size())), '\0');
  ImageResponse{RESULT_DONE, 2001, static_cast<uint32_t>(picture.size()),
                reinterpret_cast<const uint8_t*>(picture.data())}
      .Encode(reinterpret_cast<uint8_t*>(answer.data()), answer.size());
  remote.Answer(answer);
  EXPECT_EQ(picture, ReadFile(session + "/image00000002/image001.jpg"));
  EXPECT_EQ(RESULT_DONE, remote.DoReadSiteDateTimeImage(h, &number, &image));
}

// A reader that goes through the pictures in order finds the next one asked for while it
// reads this one: one ahead, never asked twice; a reader that jumps gets no read-ahead.
TEST(RemoteProvider, PicturesReadInOrderAreFetchedOneAhead) {
  Loop loop;
  for (int i = 0; i < 6; ++i) {
    const std::string file = loop.dir / ("picture" + std::to_string(i) + ".jpg");
    ASSERT_TRUE(WriteFile(file, PictureBytes(5000 + i, i)));
    loop.source.pictures[i] = file;
  }
  loop.remote.DispatchConnect(1);
  const int h = loop.reader.Open(READ_SITE_DATE_TIME_IMAGE, "North\\Local", &kStamp);
  loop.Pump();  // the Create
  CZvImageJPEG image;
  const auto read = [&](int64_t number) {
    return loop.reader.ReadSiteDateTimeImage(h, &number, &image);
  };
  const auto asked = [&]() -> int64_t {
    ImageRequest request;
    return FrontRequest(loop.remote, &request) ? request.number : -1;
  };

  EXPECT_EQ(RESULT_MORE, read(0));
  EXPECT_EQ(0, asked());
  ASSERT_TRUE(loop.Step());  // 0 comes, 1 is asked ahead
  EXPECT_EQ(1, asked());
  EXPECT_EQ(RESULT_DONE, read(0));
  EXPECT_EQ(RESULT_MORE, read(1));  // on its way: not asked again
  EXPECT_EQ(1u, loop.remote.requests.size());
  ASSERT_TRUE(loop.Step());  // 1 comes, 2 is asked ahead, and no further
  EXPECT_EQ(2, asked());
  ASSERT_TRUE(loop.Step());
  EXPECT_TRUE(loop.remote.requests.empty());
  EXPECT_EQ(RESULT_DONE, read(1));
  EXPECT_EQ(PictureBytes(5001, 1), ReadFile(loop.Cache("Local/DATE_11_03_14/TIME_09_05_07/image00000000/image001.jpg")));
  EXPECT_EQ(RESULT_DONE, read(2));  // read from the cache, it asks for 3
  EXPECT_EQ(3, asked());
  loop.Pump();

  EXPECT_EQ(RESULT_MORE, read(5));
  EXPECT_EQ(5, asked());
  ASSERT_TRUE(loop.Step());
  EXPECT_TRUE(loop.remote.requests.empty());
  EXPECT_EQ(RESULT_DONE, read(5));
  EXPECT_TRUE(loop.remote.requests.empty());
}

// Offline, a list is read from the cache, and its end is not taken for the site's.
TEST(RemoteProvider, OfflineListsAnswerFromTheCache) {
  TempDir dir;
  const std::string root = dir / "cache";
  fs::create_directories(root + "/Local");
  ASSERT_TRUE(WriteFile(root + "/Local/date.dat", std::string("\x0b\x03\x0e\x0b\x03\x0f", 6)));
  QueuedProvider remote;
  remote.Create("North", root.c_str());
  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  ReportDate dates[4];
  int64_t position = 0;
  int n = 0;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDate(h, &position, dates, 1, &n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(RESULT_FAILED, remote.DoReadSiteDate(h, &position, dates, 4, &n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(2, position);
  EXPECT_EQ((ReportDate{11, 3, 15}), dates[0]);
  EXPECT_TRUE(remote.requests.empty());
}

TEST(RemoteProvider, ASessionDeletedFromTheCacheWhileReadIsFetchedAgainOrFails) {
  struct Case {
    const char* name;
    bool connected;  // the station can still be asked when the deletion is noticed
    bool wholeFolder;  // the session's folder goes (else its file is cut short)
  };
  const Case cases[] = {
      {"connected, folder removed", true, true},
      {"connected, file cut short", true, false},
      {"offline, folder removed", false, true},
      {"offline, file cut short", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    loop.ListLaterDate();
    const std::string events = Bytes(169 * 30, 9);
    loop.source.events.assign(events.begin(), events.end());
    loop.remote.DispatchConnect(1);
    const int h = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
    loop.Pump();
    std::string got;
    EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 0, 50, &got));
    loop.Pump();
    ASSERT_EQ(RESULT_DONE, ReadEvents(loop.reader, h, 0, 50, &got));
    ASSERT_EQ(events, got);

    const std::string folder = loop.Cache("Local/DATE_11_03_14/TIME_09_05_07");
    if (c.wholeFolder) {
      fs::remove_all(folder);
    } else {
      fs::resize_file(folder + "/event.dat", 169 * 4);
    }
    if (!c.connected) loop.remote.DispatchConnect(0);
    // Never the records that are left (or none) as if they were the session.
    const int result = ReadEvents(loop.reader, h, 0, 50, &got);
    if (!c.connected) {
      EXPECT_EQ(RESULT_FAILED, result);
      continue;
    }
    EXPECT_EQ(RESULT_MORE, result);
    loop.Pump();
    EXPECT_EQ(RESULT_DONE, ReadEvents(loop.reader, h, 0, 50, &got));
    EXPECT_EQ(events, got);
  }
}

TEST(RemoteProvider, HandlesAndArgumentsAreChecked) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  int h = -1;
  for (const char* path : {"..\\Up", "Local\\..\\..", "\\Root", "/Root", "C:\\Drive", "Local\\."})
    EXPECT_EQ(RESULT_BAD_PARAMETER, remote.ReadCreate(READ_SITE_DATE, path, nullptr, &h, 0))
        << path;
  EXPECT_EQ(RESULT_BAD_PARAMETER, remote.ReadCreate(READ_SITE_DATE, "", nullptr, &h, 0));
  EXPECT_EQ(RESULT_BAD_PARAMETER, remote.ReadCreate(8, "Local", nullptr, &h, 0));
  EXPECT_EQ(RESULT_BAD_PARAMETER, remote.ReadCreate(-1, "Local", nullptr, &h, 0));
  EXPECT_EQ(RESULT_BAD_HANDLE, remote.ReadClose(0));
  ReportDate dates[2];
  int64_t position = 0;
  int n = 0;
  EXPECT_EQ(RESULT_BAD_HANDLE, remote.DoReadSiteDate(3, &position, dates, 2, &n));
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  position = -1;
  EXPECT_EQ(RESULT_BAD_PARAMETER, remote.DoReadSiteDate(h, &position, dates, 2, &n));
  // The read of another type than the handle's asks for nothing.
  position = 0;
  uint8_t records[169];
  EXPECT_EQ(RESULT_BAD_PARAMETER, remote.DoReadSiteDateTimeEvent(h, &position, records, 1, &n));
}

TEST(RemoteProvider, ASendThatTakesNothingIsMadeAgainLater) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  remote.DispatchConnect(1);
  remote.accept = false;
  LogCapture log;
  int h = -1;
  ASSERT_EQ(RESULT_DONE, remote.ReadCreate(READ_SITE_DATE, "Local", nullptr, &h, 0));
  EXPECT_EQ(0, remote.IsRequestInFlight());
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchTaskList",
                           "Can't find handle remote info for handle 0"));
  remote.accept = true;
  ReportDate dates[2];
  int64_t position = 0;
  int n = 0;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDate(h, &position, dates, 2, &n));
  ASSERT_EQ(1u, remote.requests.size());
  EXPECT_EQ(kMessageCreate, TypeOf(remote.requests.front()));
}

// A request is made under the provider's lock but handed to the transport after it: readers
// and the response's placement do not wait for the socket. A handover the transport refuses
// is undone without losing what the handle's reads changed meanwhile.
TEST(RemoteProviderSendThreads, RequestsAreHandedOverOutsideTheLock) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  std::vector<bool> free;
  std::vector<std::future<int>> others;  // kept: were the lock held, they end after Send
  remote.duringSend = [&] {
    others.push_back(std::async(std::launch::async, [&] { return remote.IsConnected(); }));
    free.push_back(others.back().wait_for(std::chrono::seconds(2)) ==
                   std::future_status::ready);
  };
  const int h = ConnectedEventsHandle(remote);  // the Create, made by ReadCreate
  int64_t position = 0;
  uint8_t records[5 * 169];
  int n = 0;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeEvent(h, &position, records, 5, &n));
  ASSERT_EQ(1u, remote.requests.size());  // made by the read
  remote.Take();
  remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_MORE, 0, Bytes(5 * 169, 1)));
  ASSERT_EQ(1u, remote.requests.size());  // the next page, made by the response
  EXPECT_EQ(3u, free.size());
  for (bool f : free) EXPECT_TRUE(f);
  remote.ReadCloseAll();
}

TEST(RemoteProvider, AHandleClosedWhileItsRefusedRequestWasHandedOverIsStillClosed) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  const int h = ConnectedEventsHandle(remote);
  LogCapture log;
  remote.accept = false;
  remote.duringSend = [&] {
    remote.duringSend = nullptr;
    EXPECT_EQ(RESULT_DONE, remote.ReadClose(h));  // the reader closes meanwhile
  };
  int64_t position = 0;
  uint8_t records[5 * 169];
  int n = 0;
  EXPECT_EQ(RESULT_MORE, remote.DoReadSiteDateTimeEvent(h, &position, records, 5, &n));
  EXPECT_EQ(0, remote.IsRequestInFlight());
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchTaskList",
                           "Can't find handle remote info for handle 0"));
  remote.accept = true;
  remote.DispatchConnect(1);  // any later dispatch
  ASSERT_EQ(1u, remote.requests.size());
  EXPECT_EQ(kMessageClose, TypeOf(remote.requests.front()));
}

TEST(RemoteProvider, TraceLinesMarkBothEndsOfARequest) {
  Loop loop;
  LogCapture log(LOG_TRACE);
  loop.remote.DispatchConnect(1);
  loop.reader.Open(READ_SITE_DATE, "North\\Local");
  loop.Pump();
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchConnect", "CONNECTED"));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchTaskList", "End (request <0> was sent)"));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchPacket", "Response <0> was received"));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::DispatchTaskList", "End (request <3> was sent)"));
  EXPECT_TRUE(log.Contains("CZvReportRemoteProvider::ReadCreate",
                           "Handle <0>, type <1>, path <Local>"));
}

}  // namespace

namespace {

// A provider whose requests are kept, and a reader that records what its providers report
// and, while it is told, checks from another thread that the provider's lock is free.
class NotifyingProvider : public CZvReportRemoteProvider {
 public:
  NotifyingProvider() { SetConnectWait(0); }
  ~NotifyingProvider() override { ReadCloseAll(); }
  int Send(const void* body, int length) override {
    requests.emplace_back(static_cast<const char*>(body), static_cast<size_t>(length));
    return 1;
  }
  int Answer(const std::string& body) {
    return DispatchPacket(body.data(), static_cast<int>(body.size() + kFrameHeaderSize));
  }
  std::deque<std::string> requests;
};

class UpdateRecorder : public zv::test::Reader {
 public:
  struct Update {
    int type;
    ReportStamp stamp;
    bool providerFree;
  };
  void OnUpdate(int type, int value, const ReportStamp* stamp) override {
    EXPECT_EQ(0, value);
    // Another thread must get through the provider's lock while readers are told.
    // (The future is kept: were the lock held, the thread ends only after this returns.)
    others.push_back(std::async(std::launch::async, [this] { return provider->IsConnected(); }));
    const bool free = others.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    updates.push_back(Update{type, stamp ? *stamp : ReportStamp{}, free});
    zv::test::Reader::OnUpdate(type, value, stamp);
  }
  NotifyingProvider* provider = nullptr;
  std::vector<Update> updates;
  std::vector<std::future<int>> others;
};

TEST(RemoteProviderUpdateThreads, ReadersAreToldOfEveryResponseAndConnectionChangeOutsideTheLock) {
  TempDir dir;
  NotifyingProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  UpdateRecorder reader;
  reader.provider = &remote;
  reader.Link(&remote);

  remote.DispatchConnect(1);
  ASSERT_EQ(1u, reader.updates.size());
  EXPECT_EQ(READ_SITE, reader.updates[0].type);

  const int h = reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  ASSERT_GE(h, 0);
  ASSERT_EQ(1u, remote.requests.size());  // the Create
  remote.Answer(CreateAnswer(RESULT_DONE, 40));
  std::string records;
  EXPECT_EQ(RESULT_MORE, ReadEvents(reader, h, 0, 5, &records));
  ASSERT_EQ(2u, remote.requests.size());  // ... and the events
  const uint64_t before = reader.Updates();
  remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_DONE, 0, Bytes(3 * 169, 4)));
  EXPECT_TRUE(reader.WaitForUpdate(before, 0));  // told before DispatchPacket returned
  EXPECT_EQ(RESULT_DONE, ReadEvents(reader, h, 0, 5, &records));
  EXPECT_EQ(3u * 169, records.size());

  remote.DispatchConnect(0);
  ASSERT_EQ(4u, reader.updates.size());
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(READ_SITE_DATE_TIME_EVENT, reader.updates[i].type);
    EXPECT_EQ(0, memcmp(&kStamp, &reader.updates[i].stamp, sizeof kStamp));
  }
  EXPECT_EQ(READ_SITE, reader.updates[3].type);
  for (const auto& u : reader.updates) EXPECT_TRUE(u.providerFree);
  reader.ReadCloseAll();
}

// A response's records are written into the cache outside the provider's lock: reads of the
// handle go on meanwhile (here from another thread, while the write is held up in the file
// layer); one that wants the records being written answers "more" with nothing rather than a
// page half written or the end of the session, and finds them once they are there.
TEST(RemoteProviderPlacementThreads, ReadsGoOnWhileAResponsesRecordsAreWritten) {
  TempDir dir;
  QueuedProvider remote;
  remote.Create("North", (dir / "cache").c_str());
  const int h = ConnectedEventsHandle(remote);
  const std::string events = Bytes(6 * 169, 9);
  const auto read = [&](int64_t position, int* result) {
    std::vector<uint8_t> out(3 * 169);
    int n = 0;
    *result = remote.DoReadSiteDateTimeEvent(h, &position, out.data(), 3, &n);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n) * 169);
  };
  int result = 0;
  EXPECT_EQ("", read(0, &result));
  remote.Take();
  remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_MORE, 0, events.substr(0, 3 * 169)));
  ListRequest ahead;
  ASSERT_TRUE(FrontRequest(remote, &ahead));  // the next page, asked for ahead of the reader
  EXPECT_EQ(3, ahead.position);
  remote.Take();

  struct Seen {
    std::string cached, placing;
    int cachedResult = 0, placingResult = 0;
  };
  bool during = false;
  std::future<Seen> seen;
  bool answeredMeanwhile = false;
  {
    zv::test::FileFault hook([&](zv::platform::FileOp op, const char* path) {
      if (op != zv::platform::FileOp::kWrite || strstr(path, "event.dat") == nullptr || during)
        return 0;
      during = true;
      seen = std::async(std::launch::async, [&] {
        Seen s;
        s.cached = read(0, &s.cachedResult);
        s.placing = read(3, &s.placingResult);
        return s;
      });
      answeredMeanwhile = seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      return 0;
    });
    remote.Answer(ListAnswer(kMessageReadSiteDateTimeEvent, RESULT_DONE, 3, events.substr(3 * 169)));
  }
  ASSERT_TRUE(during);
  EXPECT_TRUE(answeredMeanwhile);
  const Seen s = seen.get();
  EXPECT_EQ(events.substr(0, 3 * 169), s.cached);
  EXPECT_EQ(RESULT_MORE, s.cachedResult);
  EXPECT_EQ("", s.placing);
  EXPECT_EQ(RESULT_MORE, s.placingResult);
  EXPECT_TRUE(remote.requests.empty());  // nothing asked again for the records under way
  EXPECT_EQ(events.substr(3 * 169), read(3, &result));
  EXPECT_EQ(RESULT_MORE, result);  // a whole page: the end shows on the next read
  EXPECT_EQ("", read(6, &result));
  EXPECT_EQ(RESULT_DONE, result);
  remote.ReadCloseAll();
}

}  // namespace
