#include "library/ZvReportRemoteProviderEx.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "foundation/ZvMetrics.h"
#include "net/NetTestPeers.h"
#include "net/ReportProtocol.h"
#include "support/LogCapture.h"
#include "support/LoopbackPort.h"
#include "support/RemoteStations.h"
#include "support/TempDir.h"

using namespace zv::net;
using zv::test::Bytes;
using zv::test::PictureBytes;
using zv::test::LogCapture;
using zv::test::ReadFile;
using zv::test::Reader;
using zv::test::ReadingStation;
using zv::test::ServingStation;
using zv::test::SourceArchive;
using zv::test::SourceSession;
using zv::test::TempDir;
using zv::test::WaitFor;

namespace {

const ReportStamp kFirst{{11, 3, 14}, 9, 5, 7};
const ReportStamp kSecond{{11, 3, 14}, 10, 0, 0};
const ReportStamp kThird{{11, 3, 15}, 8, 0, 0};

// Routes like the storage root and records what it saw, with what the wrapper showed a reader
// at the moment the provider was told of each connect or drop.
class Listener : public CZvReportClientEvents {
 public:
  explicit Listener(CZvReportRemoteProviderEx* site) : m_site(site) {}
  int OnReportClientPacket(int cookie, unsigned char type, const void* body, int length) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_packets.push_back({cookie, type, length,
                           std::string(static_cast<const char*>(body),
                                       static_cast<size_t>(length) - kFrameHeaderSize)});
    }
    return m_site->DispatchPacket(body, length);
  }
  int OnReportClientConnect(int cookie, int connected) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_notices.push_back(
          {cookie, connected, m_site->IsSiteConnected(), m_site->GetConnectionChanges()});
    }
    return m_site->DispatchConnect(connected);
  }
  struct Notice {
    int cookie;
    int connected;
    bool shownConnected;
    uint64_t shownChanges;
  };
  struct Packet {
    int cookie;
    int type;
    int length;
    std::string body;
  };
  std::vector<Packet> Packets() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_packets;
  }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_notices;
  }

 private:
  CZvReportRemoteProviderEx* m_site;
  std::mutex m_mutex;
  std::vector<Packet> m_packets;
  std::vector<Notice> m_notices;
};

TEST(RemoteProviderExThreads, RequestsLeaveAsFramesAndFramesReachTheListener) {
  TempDir dir;
  zv::nettest::RecordingServer server;  // echoes every frame
  ASSERT_EQ(1, server.Create(0u));
  CZvReportRemoteProviderEx site;
  Listener listener(&site);
  site.Create("North", (dir / "cache").c_str());
  site.SetListener(&listener);
  ASSERT_EQ(1, site.Create(7, "127.0.0.1", server.GetLocalPort()));
  ASSERT_TRUE(WaitFor([&] { return site.IsConnected() == 1; }));

  const std::string body = Bytes(20, 3);
  EXPECT_EQ(1, site.Send(body.data(), static_cast<int>(body.size())));
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 1; }));
  const std::string frame = server.Frames()[0];
  ASSERT_EQ(28u, frame.size());
  EXPECT_EQ(28u, zv::coding::GetU32(reinterpret_cast<const uint8_t*>(frame.data())));
  EXPECT_EQ(1, frame[4]);
  EXPECT_EQ(body, frame.substr(8));

  // The echo comes back to the listener with the cookie, the type and the total length.
  ASSERT_TRUE(WaitFor([&] { return listener.Packets().size() == 1; }));
  const auto packet = listener.Packets()[0];
  EXPECT_EQ(7, packet.cookie);
  EXPECT_EQ(1, packet.type);
  EXPECT_EQ(28, packet.length);
  EXPECT_EQ(body, packet.body);

  server.Destroy();
  ASSERT_TRUE(WaitFor([&] { return listener.Notices().size() >= 2; }));
  EXPECT_EQ(7, listener.Notices()[0].cookie);
  EXPECT_EQ(1, listener.Notices()[0].connected);
  EXPECT_EQ(7, listener.Notices()[1].cookie);
  EXPECT_EQ(0, listener.Notices()[1].connected);
  EXPECT_EQ(0, site.IsConnected());
  site.Destroy();
  EXPECT_EQ(nullptr, site.GetListener());
}

TEST(RemoteProviderExThreads, StartingTheSocketAgainKeepsTheSiteAndResendsWhatWasLost) {
  TempDir dir;
  zv::nettest::RecordingServer server;
  server.echo.store(false);  // never answers
  ASSERT_EQ(1, server.Create(0u));
  CZvReportRemoteProviderEx site;
  Listener listener(&site);
  site.Create("North", (dir / "cache").c_str());
  site.SetListener(&listener);
  ASSERT_EQ(1, site.Create(7, "127.0.0.1", server.GetLocalPort()));
  ASSERT_TRUE(WaitFor([&] { return site.IsConnected() == 1; }));
  int handle = -1;
  ASSERT_EQ(RESULT_DONE, site.ReadCreate(READ_SITE_DATE, "Local", nullptr, &handle, 0));
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 1; }));
  EXPECT_EQ(1, site.IsRequestInFlight());

  ASSERT_EQ(1, site.Create(7, "127.0.0.1", server.GetLocalPort()));
  EXPECT_EQ(&listener, site.GetListener());
  ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 2; }));
  EXPECT_EQ(server.Frames()[0], server.Frames()[1]);  // the same Create, on the new connection
  EXPECT_NE(nullptr, site.GetHandleInfo(handle));
  site.Destroy();
  EXPECT_EQ(nullptr, site.GetHandleInfo(handle));  // its Create was never answered
}

TEST(RemoteProviderExThreads, OutputQueuedForADroppedConnectionIsDiscarded) {
  TempDir dir;
  CZvReportRemoteProviderEx site;  // no socket: what is sent stays queued
  site.Create("North", (dir / "cache").c_str());
  EXPECT_EQ(1, site.Send("12345678", 8));
  EXPECT_EQ(16, site.GetOutputCount());
  EXPECT_EQ(1, site.DispatchConnect(0, 0));
  EXPECT_EQ(0, site.GetOutputCount());
}

TEST(RemoteProviderExThreads, ConnectsAreShownAfterTheProviderTookThemDropsBefore) {
  TempDir dir;
  zv::nettest::RecordingServer server;
  ASSERT_EQ(1, server.Create(0u));
  CZvReportRemoteProviderEx site;
  Listener listener(&site);
  site.Create("North", (dir / "cache").c_str());
  site.SetListener(&listener);
  EXPECT_FALSE(site.IsSiteConnected());
  EXPECT_EQ(0u, site.GetConnectionChanges());
  // The process's gauge of connected sites and its count of reconnects follow the flag.
  CZvMetrics& metrics = CZvMetrics::Process();
  const int64_t connectedSites = CZvMetrics::Read(metrics.remoteSitesConnected);
  const uint64_t reconnects = CZvMetrics::Read(metrics.remoteReconnects);

  ASSERT_EQ(1, site.Create(7, "127.0.0.1", server.GetLocalPort()));
  ASSERT_TRUE(WaitFor([&] { return site.IsSiteConnected(); }));
  EXPECT_EQ(1, site.IsConnected());
  EXPECT_EQ(1u, site.GetConnectionChanges());
  EXPECT_EQ(connectedSites + 1, CZvMetrics::Read(metrics.remoteSitesConnected));
  EXPECT_EQ(reconnects, CZvMetrics::Read(metrics.remoteReconnects));
  // Starting the socket again drops the connection without a notice: counted all the same
  // (the second connect sees it, below).
  ASSERT_EQ(1, site.Create(7, "127.0.0.1", server.GetLocalPort()));
  ASSERT_TRUE(WaitFor([&] { return site.IsSiteConnected(); }));
  EXPECT_EQ(3u, site.GetConnectionChanges());
  EXPECT_EQ(connectedSites + 1, CZvMetrics::Read(metrics.remoteSitesConnected));
  EXPECT_EQ(reconnects + 1, CZvMetrics::Read(metrics.remoteReconnects));
  server.Destroy();
  ASSERT_TRUE(WaitFor([&] { return site.GetConnectionChanges() == 4; }));
  EXPECT_FALSE(site.IsSiteConnected());
  EXPECT_EQ(connectedSites, CZvMetrics::Read(metrics.remoteSitesConnected));
  // The drop is counted before the provider takes it (on the socket thread, right after).
  EXPECT_TRUE(WaitFor([&] { return site.IsConnected() == 0; }));

  // While the provider took a connect the reader still saw the site away; while it took a
  // drop the reader already did.
  const auto notices = listener.Notices();
  ASSERT_EQ(3u, notices.size());
  const int connected[] = {1, 1, 0};
  const uint64_t changes[] = {0, 2, 4};
  for (size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(connected[i], notices[i].connected) << i;
    EXPECT_FALSE(notices[i].shownConnected) << i;
    EXPECT_EQ(changes[i], notices[i].shownChanges) << i;
  }
  site.Destroy();
}

TEST(RemoteProviderExThreads, DestroyWithoutASocketLogsNothing) {
  LogCapture log;
  {
    CZvReportRemoteProviderEx site;
    EXPECT_EQ(1, site.Destroy());
    site.ReadCloseAll();
  }
  for (const std::string& line : log.Lines()) EXPECT_EQ(std::string::npos, line.find("Exception"));
  EXPECT_EQ(0, log.Count("ERROR"));
}

// ---- Two and three stations in one process ----

// The source archive most tests read: three sessions on two dates, one with a background and
// pictures (one larger than the 64 KiB response area), one with more events than one
// response holds.
void Fill(SourceArchive& archive) {
  SourceSession& first = archive.Add(kFirst, 1000, 1);
  first.background = PictureBytes(5000, 11);
  first.pictures[0] = PictureBytes(3000, 12);
  first.pictures[1] = PictureBytes(200000, 13);
  first.pictures[1000] = PictureBytes(10, 14);
  archive.Add(kSecond, 3, 2);
  archive.Add(kThird, 2, 3);
  archive.Write();
}

std::string Session(const std::string& root, const ReportStamp& s) {
  return root + "/" + zv::test::FolderOf(s);
}

// Reads every kind of data of `site` (a path like "North\\Local") and compares it with the
// archive byte for byte.
void ExpectSameHistory(Reader& reader, const std::string& site, const SourceArchive& archive) {
  std::string dates;
  ASSERT_TRUE(reader.Dates(site, &dates));
  EXPECT_EQ(archive.Dates(), dates);
  for (size_t at = 0; at < dates.size(); at += sizeof(ReportDate)) {
    ReportDate date;
    memcpy(&date, dates.data() + at, sizeof date);
    std::string sessions;
    ASSERT_TRUE(reader.Sessions(site, date, &sessions));
    EXPECT_EQ(archive.Sessions(date), sessions);
  }
  for (const SourceSession& s : archive.SessionList()) {
    std::string bytes;
    ASSERT_TRUE(reader.Records(READ_SITE_DATE_TIME_FILTER_EVENT, site, s.stamp, 4, &bytes));
    EXPECT_EQ(s.filters, bytes);
    ASSERT_TRUE(reader.Records(READ_SITE_DATE_TIME_FILTER_SOURCE, site, s.stamp, 4, &bytes));
    EXPECT_EQ(s.sensors, bytes);
    ASSERT_TRUE(reader.Records(READ_SITE_DATE_TIME_EVENT, site, s.stamp, 50, &bytes));
    EXPECT_EQ(s.events, bytes);
    EXPECT_EQ(s.background.empty() ? RESULT_FAILED : RESULT_DONE,
              reader.Picture(site, s.stamp, -1, &bytes));
    EXPECT_EQ(s.background, bytes);
    for (const auto& [number, picture] : s.pictures) {
      EXPECT_EQ(RESULT_DONE, reader.Picture(site, s.stamp, number, &bytes)) << number;
      EXPECT_EQ(picture, bytes) << number;
    }
    EXPECT_EQ(RESULT_FAILED, reader.Picture(site, s.stamp, 5, &bytes));
  }
}

TEST(RemoteStationsThreads, AReaderGetsEveryKindOfDataByteForByte) {
  TempDir dir;
  SourceArchive archive(dir / "serving");
  Fill(archive);
  ServingStation serving;
  serving.Serve(&archive.provider);
  ASSERT_TRUE(serving.Listen());
  const std::string cache = dir / "reading/North";
  ReadingStation reading("North", cache, serving.Port());
  ASSERT_TRUE(reading.WaitConnected());
  Reader& reader = reading.reader;

  std::vector<std::string> sites;
  ASSERT_TRUE(reader.Sites("", &sites));
  EXPECT_EQ((std::vector<std::string>{"North"}), sites);
  ASSERT_TRUE(reader.Sites("North", &sites));
  EXPECT_EQ((std::vector<std::string>{"North\\Local"}), sites);
  ASSERT_TRUE(reader.Sites("North\\Local", &sites));
  EXPECT_TRUE(sites.empty());

  ExpectSameHistory(reader, "North\\Local", archive);

  // The cache holds the same files, in the archive's layout below the site path.
  const SourceSession& first = archive.SessionList()[0];
  const std::string cached = Session(cache + "/Local", kFirst);
  EXPECT_EQ(first.events, ReadFile(cached + "/event.dat"));
  EXPECT_EQ(first.background, ReadFile(cached + "/background.jpg"));
  EXPECT_EQ(first.pictures.at(1), ReadFile(cached + "/image00000000/image001.jpg"));
  EXPECT_EQ(first.pictures.at(1000), ReadFile(cached + "/image00000001/image000.jpg"));
  EXPECT_EQ(archive.Dates(), ReadFile(cache + "/Local/date.dat"));
}

TEST(RemoteStationsThreads, AThreeStationChainReadsTheFirstStationThroughTheMiddle) {
  TempDir dir;
  SourceArchive firstArchive(dir / "first", "FirstLocal");
  Fill(firstArchive);
  ServingStation first;
  first.Serve(&firstArchive.provider);
  ASSERT_TRUE(first.Listen());

  // The middle station: its own archive and the first station as the site "First", both
  // served on.
  SourceArchive middleArchive(dir / "middle", "MiddleLocal");
  CZvReportRemoteProviderEx middleSite;
  middleSite.Create("First", (dir / "middle/First").c_str());
  middleSite.SetRetryDelaysForTest(10, 40);
  ServingStation middle;
  middle.Serve(&middleArchive.provider);
  middle.Serve(&middleSite);
  ASSERT_TRUE(middle.Listen());
  ASSERT_EQ(1, middleSite.Create(1, "127.0.0.1", first.Port()));

  ReadingStation top("Middle", dir / "top/Middle", middle.Port());
  ASSERT_TRUE(top.WaitConnected());
  ASSERT_TRUE(WaitFor([&] { return middleSite.IsConnected() == 1; }));
  std::vector<std::string> sites;
  ASSERT_TRUE(top.reader.Sites("Middle", &sites));
  EXPECT_EQ((std::vector<std::string>{"Middle\\MiddleLocal", "Middle\\First"}), sites);
  ASSERT_TRUE(top.reader.Sites("Middle\\First", &sites));
  EXPECT_EQ((std::vector<std::string>{"Middle\\First\\FirstLocal"}), sites);

  const std::string site = "Middle\\First\\FirstLocal";
  std::string dates;
  ASSERT_TRUE(top.reader.Dates(site, &dates));
  EXPECT_EQ(firstArchive.Dates(), dates);
  const SourceSession& session = firstArchive.SessionList()[0];
  std::string bytes;
  ASSERT_TRUE(top.reader.Records(READ_SITE_DATE_TIME_EVENT, site, kFirst, 100, &bytes));
  EXPECT_EQ(session.events, bytes);
  EXPECT_EQ(RESULT_DONE, top.reader.Picture(site, kFirst, 1, &bytes));
  EXPECT_EQ(session.pictures.at(1), bytes);
  // Both caches hold the events: the middle station's and the top reader's.
  EXPECT_EQ(session.events,
            ReadFile(Session(dir / "middle/First/FirstLocal", kFirst) + "/event.dat"));
  EXPECT_EQ(session.events,
            ReadFile(Session(dir / "top/Middle/First/FirstLocal", kFirst) + "/event.dat"));
  top.reader.ReadCloseAll();
  middleSite.Destroy();
}

TEST(RemoteStationsThreads, AReaderRecoversWhenTheServingStationRestartsMidRead) {
  TempDir dir;
  SourceArchive archive(dir / "serving");
  SourceSession& session = archive.Add(kFirst, 3000, 5);
  session.pictures[7] = PictureBytes(70000, 6);
  archive.Write();
  auto serving = std::make_unique<ServingStation>();
  serving->Serve(&archive.provider);
  ASSERT_TRUE(serving->Listen());
  const unsigned port = serving->Port();
  ReadingStation reading("North", dir / "reading/North", port);
  ASSERT_TRUE(reading.WaitConnected());
  Reader& reader = reading.reader;

  const int h = reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kFirst);
  ASSERT_GE(h, 0);
  std::string events;
  int64_t position = 0;
  std::vector<uint8_t> page(169 * 20);
  auto readPage = [&] {
    int n = 0;
    const int result = reader.ReadSiteDateTimeEvent(h, &position, page.data(), 20, &n);
    events.append(reinterpret_cast<const char*>(page.data()), static_cast<size_t>(n) * 169);
    return result;
  };
  // Some pages, then the serving station goes away in the middle of the read.
  ASSERT_TRUE(WaitFor([&] {
    readPage();
    return events.size() >= 100 * 169;
  }));
  reading.site.SetConnectWait(100);
  serving.reset();
  ASSERT_TRUE(WaitFor([&] { return reading.site.IsConnected() == 0; }));
  // Offline, once the wait for the station has passed, the cache answers alone: what it has,
  // then RESULT_FAILED (not the end of the session).
  int result = RESULT_MORE;
  ASSERT_TRUE(WaitFor([&] { return (result = readPage()) == RESULT_FAILED; }));
  ASSERT_LT(events.size(), session.events.size());

  // The station comes back on the same port with none of its old handles.
  serving = std::make_unique<ServingStation>();
  serving->Serve(&archive.provider);
  ASSERT_TRUE(WaitFor([&] { return serving->Listen(port); }));
  ASSERT_TRUE(reading.WaitConnected());
  ASSERT_TRUE(WaitFor([&] { return readPage() == RESULT_DONE; }, 60000));
  EXPECT_EQ(session.events, events);
  reader.ReadClose(h);

  std::string bytes;
  EXPECT_EQ(RESULT_DONE, reader.Picture("North\\Local", kFirst, 7, &bytes));
  EXPECT_EQ(session.pictures.at(7), bytes);
}

TEST(RemoteStationsThreads, OfflineTheCacheAnswersAndMissingPicturesFail) {
  TempDir dir;
  SourceArchive archive(dir / "serving");
  Fill(archive);
  const std::string cache = dir / "reading/North";
  const SourceSession& first = archive.SessionList()[0];
  std::string bytes;
  std::string dates;
  unsigned port = 0;
  {
    // A first run fills part of the cache: dates, sessions, events and picture 0 of the
    // first session.
    ServingStation serving;
    serving.Serve(&archive.provider);
    ASSERT_TRUE(serving.Listen());
    port = serving.Port();
    ReadingStation reading("North", cache, port);
    ASSERT_TRUE(reading.WaitConnected());
    ASSERT_TRUE(reading.reader.Dates("North\\Local", &dates));
    ASSERT_TRUE(reading.reader.Sessions("North\\Local", kFirst.date, &bytes));
    ASSERT_TRUE(reading.reader.Records(READ_SITE_DATE_TIME_EVENT, "North\\Local", kFirst, 100,
                                       &bytes));
    ASSERT_EQ(RESULT_DONE, reading.reader.Picture("North\\Local", kFirst, 0, &bytes));
  }
  // A later run with the serving station gone: the reader never connects (its port held, so
  // that no other test's station can take it meanwhile).
  const zv::test::HeldLoopbackPort silent(static_cast<int>(port));
  ASSERT_TRUE(silent.Held());
  ReadingStation reading("North", cache, port);
  Reader& reader = reading.reader;
  EXPECT_EQ(0, reading.site.IsConnected());
  // Its cache answers, and the end of what it holds fails: the site may hold more.
  std::string again;
  int result = 0;
  EXPECT_FALSE(reader.Dates("North\\Local", &again, &result));
  EXPECT_EQ(RESULT_FAILED, result);
  EXPECT_EQ(dates, again);
  EXPECT_FALSE(reader.Sessions("North\\Local", kFirst.date, &again, &result));
  EXPECT_EQ(RESULT_FAILED, result);
  EXPECT_EQ(archive.Sessions(kFirst.date), again);
  EXPECT_FALSE(reader.Records(READ_SITE_DATE_TIME_EVENT, "North\\Local", kFirst, 64, &again,
                              &result));
  EXPECT_EQ(RESULT_FAILED, result);
  EXPECT_EQ(first.events, again);
  EXPECT_EQ(RESULT_DONE, reader.Picture("North\\Local", kFirst, 0, &again));
  EXPECT_EQ(first.pictures.at(0), again);
  // (Picture 1 may have been fetched ahead of a reader going on from picture 0; 2 was not.)
  EXPECT_EQ(RESULT_FAILED, reader.Picture("North\\Local", kFirst, 2, &again));
  EXPECT_EQ(RESULT_FAILED, reader.Picture("North\\Local", kFirst, -1, &again));
  // Records never fetched: none, and the read fails.
  EXPECT_FALSE(reader.Records(READ_SITE_DATE_TIME_FILTER_EVENT, "North\\Local", kFirst, 4,
                              &again, &result));
  EXPECT_EQ(RESULT_FAILED, result);
  EXPECT_TRUE(again.empty());
}

}  // namespace
