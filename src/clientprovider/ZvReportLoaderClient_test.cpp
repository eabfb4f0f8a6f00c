/*
 * Exercises loader clients and providers through fakes: linking from both sides, paging, routing a
 * path down nested providers, handle numbering, argument checks and relayed notifications. A
 * reader opens a handle with ReadCreate, passes it with a position it owns to the ReadSite… calls,
 * and gives it back through ReadClose or ReadCloseAll. Several tests start from Sites, whose links
 * form the chain reader, Remote, North, Camera, with Local beside Remote. Outcomes are judged by
 * return codes, captured log lines and the state and counters of the fakes.
 */
#include "clientprovider/ZvReportLoaderClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clientprovider/ZvReportLoaderProvider.h"
#include "support/FakeLoaderProvider.h"
#include "support/LogCapture.h"

using zv::test::FakeLoaderProvider;
using zv::test::LogCapture;
using zv::test::TestLoaderClient;

namespace {

const ReportStamp kStamp{{11, 3, 7}, 17, 5, 9};

// Turns a reply buffer into strings: slot i starts at i * kSiteSlotSize and is read up to its
// terminator, so count must not exceed the slots the read has filled.
std::vector<std::string> Names(const char* slots, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(slots + i * kSiteSlotSize);
  return out;
}

// A reader linked to providers Local and Remote; Remote's client side reads North, whose
// client side reads Camera (three levels below the reader).
struct Sites {
  TestLoaderClient reader;
  FakeLoaderProvider local{"Local"};
  FakeLoaderProvider remote{"Remote"};
  FakeLoaderProvider north{"North"};
  FakeLoaderProvider camera{"Camera"};
  Sites() {
    EXPECT_EQ(1, reader.Link(&local));
    EXPECT_EQ(1, reader.Link(&remote));
    EXPECT_EQ(1, remote.CZvReportLoaderClient::Link(&north));
    EXPECT_EQ(1, north.CZvReportLoaderClient::Link(&camera));
  }
};

}  // namespace

// Link and Unlink answer 1 when the wanted state holds afterwards, even if nothing had to change;
// linking null is the case that answers 0.
TEST(ZvLink, LinkingIsSymmetricAndIdempotent) {
  TestLoaderClient client;
  FakeLoaderProvider a("A"), b("B"), c("C");
  EXPECT_EQ(1, client.Link(&a));
  EXPECT_EQ(1, client.Link(&a));
  EXPECT_EQ(1, a.ClientLink::Link(&client));  // from the other side: already linked
  EXPECT_EQ(1, client.GetCount());
  EXPECT_EQ(1, a.ClientLink::GetCount());
  EXPECT_EQ(0, client.Link(nullptr));
  EXPECT_EQ(1, client.Unlink(&b));  // never linked
  client.Link(&b);
  client.Link(&c);
  // Null means all peers, and the loop below checks that the providers have dropped their side of
  // the link as well.
  EXPECT_EQ(1, client.Unlink(nullptr));
  for (FakeLoaderProvider* p : {&a, &b, &c}) EXPECT_EQ(0, p->ClientLink::GetCount());
  EXPECT_EQ(0, client.GetCount());
}

TEST(ZvLink, DestroyingAProviderLeavesItsClientsWithoutIt) {
  TestLoaderClient one, two;
  FakeLoaderProvider keep("Keep");
  {
    FakeLoaderProvider gone("Gone");
    for (TestLoaderClient* c : {&one, &two}) {
      c->Link(&keep);
      c->Link(&gone);
    }
    int handle = -1;
    // Opened inside the block so that the handle outlives its provider. It is the first handle of
    // this client and therefore number 0, the literal used after the block.
    ASSERT_EQ(RESULT_DONE, one.ReadCreate(READ_SITE_DATE, "Gone", nullptr, &handle, -1));
  }
  for (TestLoaderClient* c : {&one, &two}) {
    ASSERT_EQ(1, c->GetCount());
    EXPECT_EQ(&keep, c->GetAt(0));
  }
  // The handle routed to the destroyed provider no longer reaches it.
  ReportDate dates[2];
  int64_t position = 0;
  int count = -1;
  EXPECT_EQ(RESULT_NO_PROVIDER, one.ReadSiteDate(0, &position, dates, 2, &count));
  // The handle itself stays open in the client's table when its provider goes, so closing it still
  // succeeds.
  EXPECT_EQ(RESULT_DONE, one.ReadClose(0));
}

TEST(ZvLoaderClient, ReadSiteListsTopLevelSitesPageByPage) {
  Sites s;
  int handle = -1;
  ASSERT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE, "", nullptr, &handle, -1));
  char names[2 * kSiteSlotSize];
  int64_t position = 0;
  int count = -1;
  // With pages of one name, the first read answers RESULT_MORE because Remote is still to come.
  // The second delivers the last name and already answers RESULT_DONE, and a read past the end
  // gives no names and leaves the position at 2.
  struct Step {
    int maxCount, result;
    std::vector<std::string> names;
    int64_t position;
  } steps[] = {{1, RESULT_MORE, {"Local"}, 1},
               {1, RESULT_DONE, {"Remote"}, 2},
               {1, RESULT_DONE, {}, 2}};
  for (const Step& step : steps) {
    EXPECT_EQ(step.result, s.reader.ReadSite(handle, &position, names, step.maxCount, &count));
    EXPECT_EQ(step.names, Names(names, count));
    EXPECT_EQ(step.position, position);
  }
  // The position decides where a listing starts, so setting it back to 0 rereads the list through
  // the same open handle.
  position = 0;
  EXPECT_EQ(RESULT_DONE, s.reader.ReadSite(handle, &position, names, 2, &count));
  EXPECT_EQ((std::vector<std::string>{"Local", "Remote"}), Names(names, count));
}

TEST(ZvLoaderClient, NestedSitesArePrefixedAndRoutedThreeLevelsDown) {
  Sites s;
  char names[4 * kSiteSlotSize];
  int64_t position = 0;
  int count = 0, handle = -1;
  // Listing a site returns its children under their full path from the reader, so that a returned
  // name can be passed straight back to ReadCreate, as the next step does.
  ASSERT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE, "Remote", nullptr, &handle, -1));
  EXPECT_EQ(RESULT_DONE, s.reader.ReadSite(handle, &position, names, 4, &count));
  EXPECT_EQ((std::vector<std::string>{"Remote\\North"}), Names(names, count));

  position = 0;
  // Overwrites the number of the previous handle, which stays open until ReadCloseAll at the end
  // of the test.
  ASSERT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE, "Remote\\North", nullptr, &handle, -1));
  EXPECT_EQ(RESULT_DONE, s.reader.ReadSite(handle, &position, names, 4, &count));
  EXPECT_EQ((std::vector<std::string>{"Remote\\North\\Camera"}), Names(names, count));

  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> record(169, 0);
    // Byte 69 tags the three 169-byte records 'a', 'b' and 'c', so the checks below can tell which
    // record landed in which place.
    record[69] = static_cast<uint8_t>('a' + i);
    s.camera.events.insert(s.camera.events.end(), record.begin(), record.end());
  }
  ASSERT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Remote\\North\\Camera",
                                             &kStamp, &handle, -1));
  uint8_t records[2 * 169];
  position = 0;
  // Two of the three records fit, hence RESULT_MORE. The second record starts at byte 169 of the
  // buffer, which puts its tag at 169 + 69.
  EXPECT_EQ(RESULT_MORE, s.reader.ReadSiteDateTimeEvent(handle, &position, records, 2, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ('b', records[169 + 69]);
  EXPECT_EQ(RESULT_DONE, s.reader.ReadSiteDateTimeEvent(handle, &position, records, 2, &count));
  EXPECT_EQ(1, count);
  EXPECT_EQ('c', records[69]);
  // The position counts records here, not bytes: 2 after the first page, 3 after the second.
  EXPECT_EQ(3, position);

  // Each level holds one open handle per chain; closing releases them all the way down.
  EXPECT_NE(nullptr, s.camera.GetHandleInfo(0));
  EXPECT_EQ(RESULT_DONE, s.reader.ReadClose(handle));
  EXPECT_EQ(nullptr, s.camera.GetHandleInfo(0));
  // Releases the two READ_SITE handles whose numbers were overwritten above. Local is left out of
  // the loop because no path in this test led to it.
  s.reader.ReadCloseAll();
  for (FakeLoaderProvider* p : {&s.remote, &s.north, &s.camera})
    for (int h = 0; h < 3; ++h) EXPECT_EQ(nullptr, p->GetHandleInfo(h));
}

// The text "unchanged" shows that a failed match leaves *rest alone. A null rest in the table
// means the path ended with the name, while "" means a separator followed with nothing behind it.
TEST(ZvLoaderClient, MatchPathTakesWholeComponentsOnly) {
  FakeLoaderProvider remote("Remote");
  const char* rest = "unchanged";
  struct Case {
    const char* path;
    int match;
    const char* rest;
  } cases[] = {{"Remote", 1, nullptr},      {"Remote\\North", 1, "North"},
               {"RemoteX", 0, "unchanged"}, {"Remot", 0, "unchanged"},
               {"remote", 0, "unchanged"},  {"Remote\\", 1, ""}};
  for (const Case& c : cases) {
    // Set again for each case, since a successful match overwrites it.
    rest = "unchanged";
    EXPECT_EQ(c.match, remote.MatchPath(c.path, &rest)) << c.path;
    if (c.rest) EXPECT_STREQ(c.rest, rest) << c.path;
    else EXPECT_EQ(nullptr, rest) << c.path;
  }
}

TEST(ZvLoaderClient, ReadCreateArgumentsAndHandleReuse) {
  Sites s;
  // An unlikely start value, so the check after the three refused calls proves that a failing
  // ReadCreate does not write to the handle.
  int handle = -7;
  EXPECT_EQ(RESULT_BAD_PARAMETER, s.reader.ReadCreate(READ_SITE_DATE, "", nullptr, &handle, -1));
  EXPECT_EQ(RESULT_BAD_PARAMETER, s.reader.ReadCreate(READ_SITE_DATE, nullptr, nullptr, &handle, -1));
  // READ_SITE_DATE_TIME needs a stamp as well as a path; here the path is good and the stamp is
  // null.
  EXPECT_EQ(RESULT_BAD_PARAMETER, s.reader.ReadCreate(READ_SITE_DATE_TIME, "Local", nullptr, &handle, -1));
  EXPECT_EQ(-7, handle);
  // The empty path refused above is accepted once the last argument is 0 instead of -1.
  EXPECT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE_DATE, "", nullptr, &handle, 0));
  EXPECT_EQ(0, handle);

  // A path that names no provider opens a handle without one.
  EXPECT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE_DATE, "Nowhere", nullptr, &handle, -1));
  EXPECT_EQ(1, handle);
  ReportDate dates[1];
  int64_t position = 0;
  int count = -1;
  EXPECT_EQ(RESULT_NO_PROVIDER, s.reader.ReadSiteDate(handle, &position, dates, 1, &count));
  EXPECT_EQ(0, count);
  // Reading through a number that was never opened gives the same result as a handle without a
  // provider, whereas ReadClose tells the cases apart with RESULT_BAD_HANDLE.
  EXPECT_EQ(RESULT_NO_PROVIDER, s.reader.ReadSiteDate(99, &position, dates, 1, &count));

  EXPECT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE_DATE, "Local", nullptr, &handle, -1));
  EXPECT_EQ(2, handle);
  EXPECT_EQ(RESULT_DONE, s.reader.ReadClose(0));
  EXPECT_EQ(RESULT_BAD_HANDLE, s.reader.ReadClose(0));
  EXPECT_EQ(RESULT_BAD_HANDLE, s.reader.ReadClose(-1));
  // Handles 0 to 2 have been given out, so 3 is the first number past them.
  EXPECT_EQ(RESULT_BAD_HANDLE, s.reader.ReadClose(3));
  EXPECT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE_DATE, "Local", nullptr, &handle, -1));
  EXPECT_EQ(0, handle);  // the lowest free number again

  // Paths that do not fit their 260-byte slot are refused.
  std::string longPath(260, 'x');
  // 260 characters need 261 bytes with the terminator and are refused; 259 fill the slot exactly.
  // The accepted path matches no provider, which does not stop the handle from being opened.
  EXPECT_EQ(RESULT_BAD_PARAMETER,
            s.reader.ReadCreate(READ_SITE_DATE, longPath.c_str(), nullptr, &handle, -1));
  longPath.resize(259);
  EXPECT_EQ(RESULT_DONE,
            s.reader.ReadCreate(READ_SITE_DATE, longPath.c_str(), nullptr, &handle, -1));
}

// Passes at least one bad argument to each of the eight read calls and expects
// RESULT_BAD_PARAMETER plus a log line under that call's own name.
TEST(ZvLoaderClient, ReadArgumentChecksLogTheirOwnNames) {
  LogCapture capture;
  Sites s;
  int handle = -1;
  ASSERT_EQ(RESULT_DONE, s.reader.ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &kStamp, &handle, -1));
  uint8_t records[169];
  int64_t position = 0, negative = -1;
  int count = 0;
  ReportDate dates[1];
  ReportStamp stamps[1];
  // Taken after ReadCreate, so that whatever the opening caused in the provider is not counted
  // against the reads.
  int calls = s.local.doCalls;
  struct Case {
    int result;
    const char* function;
  } cases[] = {
      {s.reader.ReadSiteDateTimeEvent(handle, &position, records, 1, nullptr),
       "CZvReportLoaderClient::ReadSiteDateTimeEvent"},
      {s.reader.ReadSiteDateTimeFilterEvent(handle, &negative, records, 1, &count),
       "CZvReportLoaderClient::ReadSiteDateTimeFilterEvent"},
      {s.reader.ReadSiteDateTimeFilterSource(handle, nullptr, records, 1, &count),
       "CZvReportLoaderClient::ReadSiteDateTimeFilterSource"},
      {s.reader.ReadSiteDateTime(handle, &negative, stamps, 1, &count),
       "CZvReportLoaderClient::ReadSiteDateTime"},
      {s.reader.ReadSiteDate(handle, &position, nullptr, 1, &count),
       "CZvReportLoaderClient::ReadSiteDate"},
      {s.reader.ReadSite(handle, &position, nullptr, 1, &count), "CZvReportLoaderClient::ReadSite"},
      {s.reader.ReadSiteDateTimeImage(handle, &negative, nullptr),
       "CZvReportLoaderClient::ReadSiteDateTimeImage"},
      {s.reader.ReadSiteDateTimeBackground(handle, nullptr),
       "CZvReportLoaderClient::ReadSiteDateTimeBackground"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RESULT_BAD_PARAMETER, c.result) << c.function;
    EXPECT_TRUE(capture.Contains(c.function, "Parameter are incorrect (")) << c.function;
  }
  EXPECT_EQ(calls, s.local.doCalls);  // no argument error reaches the provider
  (void)dates;
}

TEST(ZvLoaderClient, CloseFailuresAreLoggedAndDestructionClosesHandles) {
  LogCapture capture;
  auto reader = std::make_unique<TestLoaderClient>();
  FakeLoaderProvider local("Local");
  reader->Link(&local);
  int handle = -1;
  ASSERT_EQ(RESULT_DONE, reader->ReadCreate(READ_SITE_DATE, "Local", nullptr, &handle, -1));
  // Makes the provider refuse the close. The client still frees its handle and answers
  // RESULT_DONE, and the refusal shows up only in the log.
  local.closeResult = RESULT_FAILED;
  EXPECT_EQ(RESULT_DONE, reader->ReadClose(handle));
  EXPECT_TRUE(capture.Contains("CZvReportLoaderClient::ReadClose",
                               "Provider has returned result 2 (0x00000002)"));
  // Restored so that the closes made during destruction succeed.
  local.closeResult = RESULT_DONE;

  // Handle 0 was freed above, so these three take 0, 1 and 2 on the provider as well, which the
  // checks around reset() rely on.
  for (int i = 0; i < 3; ++i)
    reader->ReadCreate(READ_SITE_DATE, "Local", nullptr, &handle, -1);
  EXPECT_NE(nullptr, local.GetHandleInfo(2));
  reader.reset();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, local.GetHandleInfo(i));
  EXPECT_EQ(0, local.ClientLink::GetCount());
}

TEST(ZvLoaderClient, OutOfMemoryForAHandle) {
  LogCapture capture;
  Sites s;
  int handle = -1;
  // Armed after Sites is built and directly before ReadCreate, because an allocation in between
  // could use up the single failure.
  zv::FailNextAllocations(1);
  EXPECT_EQ(RESULT_NO_HANDLE, s.reader.ReadCreate(READ_SITE, "", nullptr, &handle, -1));
  EXPECT_TRUE(capture.Contains("CZvReportLoaderClient::ReadCreate", "Handle can't be allocated"));
}

TEST(ZvLoaderProvider, NamesAndNotificationRelay) {
  Sites s;
  // Holds the six letters of "Remote" and the terminator; the second call pretends the buffer is
  // four bytes long.
  char name[8];
  s.remote.GetName(name, sizeof name);
  EXPECT_STREQ("Remote", name);
  s.remote.GetName(name, 4);
  EXPECT_STREQ("Rem", name);  // always terminated
  FakeLoaderProvider untitled("x");
  untitled.SetName(nullptr);
  // Of the 300 characters 259 are kept, leaving the last byte of the slot for the terminator.
  EXPECT_EQ(1, untitled.SetName(std::string(300, 'n').c_str()));
  char longName[kSiteSlotSize];
  untitled.GetName(longName, sizeof longName);
  EXPECT_EQ(259u, strlen(longName));

  TestLoaderClient second;
  second.Link(&s.local);
  s.local.OnUpdate(READ_SITE_DATE_TIME_EVENT, 0, &kStamp);
  s.local.OnNotify(1);
  s.local.OnNotifyEx(1, 2);
  EXPECT_EQ(1, s.reader.updates);
  EXPECT_EQ(1, second.updates);
  // OnNotify and OnNotifyEx add to the same counter, which makes two for the pair of calls above.
  EXPECT_EQ(2, second.notifies);
  // A provider nested below relays through its parent to the top reader.
  s.camera.OnUpdate(READ_SITE_DATE_TIME_IMAGE, 0, &kStamp);
  EXPECT_EQ(1, s.north.updates);
  EXPECT_EQ(1, s.remote.updates);
  // One update came from Local directly and one from Camera by way of North and Remote.
  EXPECT_EQ(2, s.reader.updates);
}
