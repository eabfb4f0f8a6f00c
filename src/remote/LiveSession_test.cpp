#include "remote/LiveSession.h"

#include <gtest/gtest.h>

#include "support/QueuedRemote.h"

using namespace zv::test::queued;

namespace {

const ReportStamp kLater{{11, 3, 14}, 10, 0, 0};

TEST(LiveSession, ASessionMayChangeUntilTheCacheListsANewerOne) {
  TempDir dir;
  CZvRemoteCacheLayout cache;
  cache.SetRoot((dir / "cache").c_str());
  HandleInfo record{};
  strcpy(record.path, "Local");
  record.stamp = kStamp;
  EXPECT_TRUE(CZvLiveSession::MayStillChange(cache, record));  // no lists: newest known
  fs::create_directories(dir / "cache/Local/DATE_11_03_14");
  WriteFile(dir / "cache/Local/date.dat", std::string("\x0b\x03\x0d\x0b\x03\x0e", 6));
  WriteFile(dir / "cache/Local/DATE_11_03_14/time.dat", std::string("\x0b\x03\x0e\x09\x05\x07", 6));
  EXPECT_TRUE(CZvLiveSession::MayStillChange(cache, record));
  record.stamp.hour = 8;  // an earlier session of the same day
  EXPECT_FALSE(CZvLiveSession::MayStillChange(cache, record));
  record.stamp = kStamp;
  WriteFile(dir / "cache/Local/date.dat", std::string("\x0b\x03\x0e\x0b\x03\x0f", 6));
  EXPECT_FALSE(CZvLiveSession::MayStillChange(cache, record));  // a later date
}

// The newest session of a connected station is read from it again: an event that gained a
// picture after it was cached, and events appended since, are read as they are now. An older
// session is served from the cache without requests.
TEST(RemoteProvider, TheNewestSessionIsRefreshedWhileConnected) {
  Loop loop;
  int64_t now = 0;
  loop.remote.SetClockForTest([&now] { return now; });
  std::string events = Bytes(169 * 10, 7);
  loop.source.events.assign(events.begin(), events.end());
  loop.remote.DispatchConnect(1);
  const int h = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  loop.Pump();
  std::string got;
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 0, 20, &got));
  loop.Pump();
  EXPECT_EQ(RESULT_DONE, ReadEvents(loop.reader, h, 0, 20, &got));
  EXPECT_EQ(events, got);

  // The station changes record 3 (a picture attached) and appends two events.
  events[169 * 3 + 9] = 1;
  events += Bytes(169 * 2, 8);
  loop.source.events.assign(events.begin(), events.end());
  // Within a second of the refresh the cache answers; after it the station is asked again.
  EXPECT_EQ(RESULT_DONE, ReadEvents(loop.reader, h, 0, 20, &got));
  EXPECT_TRUE(loop.remote.requests.empty());
  now += CZvFreshRange::kFreshMs;
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 0, 20, &got));
  EXPECT_EQ(169u * 10, got.size());
  loop.Pump();
  EXPECT_EQ(RESULT_DONE, ReadEvents(loop.reader, h, 0, 20, &got));
  EXPECT_EQ(events, got);
  EXPECT_EQ(events, ReadFile(loop.Cache("Local/DATE_11_03_14/TIME_09_05_07/event.dat")));

  // Offline, the cache alone answers (and says it may not be all).
  loop.remote.DispatchConnect(0);
  now += CZvFreshRange::kFreshMs;
  EXPECT_EQ(RESULT_FAILED, ReadEvents(loop.reader, h, 0, 20, &got));
  EXPECT_EQ(events, got);
  loop.remote.DispatchConnect(1);
  loop.Pump();

  // Once the cache lists a later session, a session of the older one is served from the
  // cache: the change made at the station after caching stays unseen, nothing is asked.
  WriteFile(loop.Cache("Local/DATE_11_03_14/time.dat"),
            std::string(reinterpret_cast<const char*>(&kStamp), 6) +
                std::string(reinterpret_cast<const char*>(&kLater), 6));
  const int older = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  loop.Pump();  // its Create
  const std::string cached = events;
  events[169 * 4 + 9] = 2;
  loop.source.events.assign(events.begin(), events.end());
  for (int i = 0; i < 3; ++i) {
    now += CZvFreshRange::kFreshMs;
    EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, older, 0, 12, &got));
    EXPECT_EQ(cached, got);
    EXPECT_TRUE(loop.remote.requests.empty());
  }
}

}  // namespace

namespace {

// A newest session read page by page: the pages after the reader's are fetched again ahead of
// it, and a refresh that follows the fresh range extends it, so that the page the reader is on
// is not asked for a second time.
TEST(RemoteProvider, TheNewestSessionIsReadAhead) {
  Loop loop;
  int64_t now = 0;
  loop.remote.SetClockForTest([&now] { return now; });
  const std::string events = Bytes(169 * 100, 4);
  loop.source.events.assign(events.begin(), events.end());
  loop.remote.DispatchConnect(1);
  const int h = loop.reader.Open(READ_SITE_DATE_TIME_EVENT, "North\\Local", &kStamp);
  loop.Pump();  // the Create
  const auto asked = [&]() -> int64_t {
    ListRequest request;
    return FrontRequest(loop.remote, &request) ? request.position : -1;
  };
  std::string got;
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 0, 20, &got));
  EXPECT_EQ(0, asked());
  ASSERT_TRUE(loop.Step());
  EXPECT_EQ(20, asked());  // ahead of the reader
  ASSERT_TRUE(loop.Step());
  EXPECT_EQ(40, asked());
  ASSERT_TRUE(loop.Step());
  EXPECT_TRUE(loop.remote.requests.empty());
  // The three pages are fresh: the reader's page is not asked again, nor are the next ones;
  // once the reader is on the next one, the page after the last is.
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 0, 20, &got));
  EXPECT_EQ(events.substr(0, 20 * 169), got);
  EXPECT_TRUE(loop.remote.requests.empty());
  EXPECT_EQ(RESULT_MORE, ReadEvents(loop.reader, h, 20, 20, &got));
  EXPECT_EQ(events.substr(20 * 169, 20 * 169), got);
  EXPECT_EQ(60, asked());
}

}  // namespace
