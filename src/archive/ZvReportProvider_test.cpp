#include "archive/ZvReportProvider.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clientprovider/ZvReportStorageClient.h"
#include "support/FifoCall.h"
#include "support/FileFault.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/LocalTime.h"
#include "support/TempDir.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::archive;
using zv::test::FileFault;
using zv::test::FileSizeLimit;
using zv::test::LogCapture;
using zv::test::ReadFile;
using zv::test::At;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {


const ReportStamp kSession{{11, 3, 14}, 9, 5, 7};
const char* const kSessionFolder = "DATE_11_03_14/TIME_09_05_07";
// The start of every JPEG stream.
const std::string kJpeg = "\xFF\xD8";

// The files below root that this process holds open (folders held as references excluded).
std::vector<std::string> OpenFilesBelow(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || target.string().rfind(root, 0) != 0) continue;
    if (!fs::is_directory(target, ec)) files.push_back(target.string());
  }
  return files;
}

// A reader that records the update codes it is sent.
class Reader : public CZvReportLoaderClient {
 public:
  ~Reader() override { ReadCloseAll(); }
  void OnUpdate(int type, int value, const ReportStamp* stamp) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    codes.push_back(type);
    EXPECT_EQ(0, value);
    if (stamp) lastStamp = *stamp;
  }
  void OnNotify(int) override {}
  void OnNotifyEx(int, int) override {}
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return codes;
  }

  std::vector<int> codes;
  ReportStamp lastStamp{};

 private:
  std::mutex m_mutex;
};

// The host side of the write path: counts session starts and answers the prune question.
class Host : public CZvReportStorageClient {
 public:
  int OnSessionStart() override { return ++sessions; }
  int OnQueryPrune() override {
    ++queries;
    return answer.load();
  }
  std::atomic<int> sessions{0};
  std::atomic<int> queries{0};
  std::atomic<int> answer{1};
};

// A temporary archive "Local" with a host and a reader linked, on a clock the test sets.
struct Archive {
  explicit Archive(bool thread = false, int retention = 7, SYSTEMTIME start = At(2011, 3, 14, 9, 5, 7),
                   CZvReportProvider::NextRunRule nextRun = nullptr)
      : clock(start) {
    root = dir / "archive";
    provider.SetClockForTest(
        [this] {
          std::lock_guard<std::mutex> guard(clockMutex);
          return clock;
        },
        std::move(nextRun));
    provider.SetHistoryThreadForTest(thread);
    EXPECT_EQ(1, host.Link(&provider));
    EXPECT_EQ(1, reader.Link(&provider));
    EXPECT_EQ(1, provider.Create("Local", root.c_str(), retention));
  }

  void SetClock(const SYSTEMTIME& t) {
    std::lock_guard<std::mutex> guard(clockMutex);
    clock = t;
  }

  std::string Session(const std::string& name = "") const {
    return root + "/" + kSessionFolder + (name.empty() ? "" : "/" + name);
  }

  int Open(int type, const ReportStamp* stamp = &kSession, const std::string& path = "Local") {
    int handle = -1;
    EXPECT_EQ(RESULT_DONE, reader.ReadCreate(type, path.c_str(), stamp, &handle, -1));
    return handle;
  }

  // A picture of the JPEG start followed by bytes.
  std::unique_ptr<CZvImageJPEG> Picture(const std::string& bytes) {
    std::string path = dir / ("picture" + std::to_string(pictures++));
    EXPECT_TRUE(WriteFile(path, kJpeg + bytes));
    auto image = std::make_unique<CZvImageJPEG>();
    EXPECT_EQ(1, image->Load(path.c_str()));
    return image;
  }

  int StoreEvent(const std::string& text, int64_t* position = nullptr) {
    EventRecord e;
    e.flags = kEventHasPosition;
    e.x = 0.25f;
    e.y = 0.75f;
    e.filterId = 3;
    e.time = At(2011, 3, 14, 9, 6, 0);
    CutEventText(text.c_str(), e.text);
    LARGE_INTEGER at{};
    at.QuadPart = -1;
    int result = host.WriteEvent(&e, &at);
    if (position) *position = at.QuadPart;
    return result;
  }

  // One store of each kind (the two pictures store `image`), named by the function that logs
  // its failures.
  struct Store {
    const char* function;
    std::function<int()> run;
  };
  std::vector<Store> EveryStore(CZvImageJPEG& image) {
    return {
        {"CZvReportProvider::DoWriteEvent", [this] { return StoreEvent("store"); }},
        {"CZvReportProvider::DoWriteFilterSource",
         [this, sensor = SensorRecord{}] { return host.WriteFilterSource(&sensor); }},
        {"CZvReportProvider::DoWriteFilterEvent",
         [this, filter = FilterRecord{}] { return host.WriteFilterEvent(&filter); }},
        {"CZvReportProvider::DoWriteBackground",
         [this, &image] { return host.WriteBackground(image); }},
        {"CZvReportProvider::DoWriteImage",
         [this, &image] { return host.WriteImage(image, nullptr); }},
    };
  }

  int StoreImage(const std::string& bytes, int64_t position) {
    auto image = Picture(bytes);
    LARGE_INTEGER at{};
    at.QuadPart = position;
    return host.WriteImage(*image, &at);
  }

  std::vector<EventRecord> Events(const ReportStamp* stamp = &kSession) {
    int handle = Open(READ_SITE_DATE_TIME_EVENT, stamp);
    std::vector<EventRecord> events;
    int64_t position = 0;
    uint8_t buffer[kEventRecordSize * 7];
    int result;
    do {
      int count = -1;
      result = reader.ReadSiteDateTimeEvent(handle, &position, buffer, 7, &count);
      for (int i = 0; i < count; ++i)
        events.push_back(EventRecord::Decode(buffer + kEventRecordSize * i));
    } while (result == RESULT_MORE);
    EXPECT_EQ(RESULT_DONE, result);
    reader.ReadClose(handle);
    return events;
  }

  // Picture number of the session read back, without its JPEG start; "" when it fails.
  std::string Image(int64_t number, int* result = nullptr) {
    int handle = Open(READ_SITE_DATE_TIME_IMAGE);
    CZvImageJPEG image;
    int r = reader.ReadSiteDateTimeImage(handle, &number, &image);
    if (result) *result = r;
    reader.ReadClose(handle);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    return r == RESULT_DONE && image.GetBuffer(&data, &size) ? std::string(data + 2, data + size)
                                                              : std::string();
  }

  TempDir dir;
  std::string root;
  std::mutex clockMutex;
  SYSTEMTIME clock;
  int pictures = 0;
  CZvReportProvider provider;
  Host host;
  Reader reader;
};

std::string Encoded(const EventRecord& e) {
  uint8_t b[kEventRecordSize];
  e.Encode(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// The names in a folder ending in ".tmp".
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".tmp") names.push_back(entry.path().string());
  }
  return names;
}

// The clock of the failed-store limiters, moved by the tests.
std::atomic<int64_t> g_failureClockMs{0};
int64_t FailureClock() { return g_failureClockMs.load(); }

template <class Pred>
bool WaitFor(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(ArchiveProvider, StoresAndReadsBackEveryRecordKind) {
  Archive a;
  EXPECT_FALSE(fs::exists(a.root));  // stamping alone touches no disk
  a.SetClock(At(2011, 3, 14, 9, 6, 30));  // the folder is named after Create, not the store

  SensorRecord s1, s2;
  s1.value1 = 1.5f;
  s1.value2 = -2.0f;
  CutName("Door", s1.name);
  s2.value1 = 3.0f;
  CutName(std::string(120, 's').c_str(), s2.name);
  FilterRecord f;
  f.id = 7;
  CutName("Motion", f.name);
  ASSERT_EQ(1, a.host.WriteFilterSource(&s1));
  ASSERT_EQ(1, a.host.WriteFilterSource(&s2));
  ASSERT_EQ(1, a.host.WriteFilterEvent(&f));
  int64_t first = -1, second = -1;
  ASSERT_EQ(1, a.StoreEvent("first", &first));
  ASSERT_EQ(1, a.StoreEvent(std::string(120, 'x'), &second));
  EXPECT_EQ(0, first);
  EXPECT_EQ(169, second);
  auto background = a.Picture("background bytes");
  ASSERT_EQ(1, a.host.WriteBackground(*background));
  ASSERT_EQ(1, a.StoreImage("picture zero", 169));

  EXPECT_EQ(1, a.host.sessions.load());
  EXPECT_EQ(std::vector<std::string>{}, OpenFilesBelow(a.root));  // nothing stays open
  EXPECT_EQ((std::vector<int>{2, 5, 5, 4, 6, 6, 3, 7}), a.reader.Codes());
  EXPECT_EQ(kSession, a.reader.lastStamp);
  EXPECT_TRUE(fs::is_directory(a.Session("image00000000")));
  EXPECT_EQ(kJpeg + "picture zero", ReadFile(a.Session("image00000000/image000.jpg")));

  // Dates and sessions.
  int dates = a.Open(READ_SITE_DATE, nullptr);
  ReportDate dateOut[4];
  int64_t position = 0;
  int count = 0;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDate(dates, &position, dateOut, 4, &count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(kSession.date, dateOut[0]);
  int sessions = a.Open(READ_SITE_DATE_TIME);
  ReportStamp stampOut[4];
  position = 0;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTime(sessions, &position, stampOut, 4, &count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(kSession, stampOut[0]);

  // Sensor and filter records, byte for byte.
  int sensors = a.Open(READ_SITE_DATE_TIME_FILTER_SOURCE);
  uint8_t records[kSensorRecordSize * 4];
  position = 0;
  EXPECT_EQ(RESULT_DONE,
            a.reader.ReadSiteDateTimeFilterSource(sensors, &position, records, 4, &count));
  ASSERT_EQ(2, count);
  EXPECT_EQ(2, position);
  uint8_t expected[kSensorRecordSize];
  s1.Encode(expected);
  EXPECT_EQ(0, memcmp(expected, records, kSensorRecordSize));
  EXPECT_EQ(99u, strlen(SensorRecord::Decode(records + kSensorRecordSize).name));
  int filters = a.Open(READ_SITE_DATE_TIME_FILTER_EVENT);
  position = 0;
  EXPECT_EQ(RESULT_DONE,
            a.reader.ReadSiteDateTimeFilterEvent(filters, &position, records, 4, &count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(7, FilterRecord::Decode(records).id);
  EXPECT_STREQ("Motion", FilterRecord::Decode(records).name);

  // Events: the picture is listed in the second one; the file is exactly the two records.
  auto events = a.Events();
  ASSERT_EQ(2u, events.size());
  EXPECT_STREQ("first", events[0].text);
  EXPECT_EQ(0, events[0].imageCount);
  EXPECT_EQ(std::string(96, 'x') + "...", events[1].text);
  EXPECT_EQ(1, events[1].imageCount);
  EXPECT_EQ(0, events[1].images[0]);
  EXPECT_EQ(0.25f, events[1].x);
  EXPECT_EQ(Encoded(events[0]) + Encoded(events[1]), ReadFile(a.Session("event.dat")));

  // Pictures.
  int backgroundHandle = a.Open(READ_SITE_DATE_TIME_BACKGROUND);
  CZvImageJPEG loaded;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTimeBackground(backgroundHandle, &loaded));
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(1, loaded.GetBuffer(&data, &size));
  EXPECT_EQ(kJpeg + "background bytes", std::string(data, data + size));
  EXPECT_EQ("picture zero", a.Image(0));
}

TEST(ArchiveProvider, ResetOpensItsFolderAtTheNextStoreOnly) {
  Archive a;
  ASSERT_EQ(1, a.StoreEvent("one"));
  a.SetClock(At(2011, 3, 14, 10, 0, 0));
  ASSERT_EQ(1, a.host.Reset());
  a.SetClock(At(2011, 3, 14, 10, 1, 0));
  EXPECT_FALSE(fs::exists(a.root + "/DATE_11_03_14/TIME_10_00_00"));
  EXPECT_EQ(1, a.host.sessions.load());
  int64_t position = -1;
  ASSERT_EQ(1, a.StoreEvent("two", &position));
  EXPECT_EQ(0, position);  // positions are local to a session
  EXPECT_EQ(2, a.host.sessions.load());
  EXPECT_EQ(169u, fs::file_size(a.root + "/DATE_11_03_14/TIME_10_00_00/event.dat"));
  EXPECT_FALSE(fs::exists(a.root + "/DATE_11_03_14/TIME_10_01_00"));
  EXPECT_EQ(169u, fs::file_size(a.Session("event.dat")));
}

TEST(ArchiveProvider, NumbersPicturesAcrossFoldersAndListsAtMostTenPerEvent) {
  Archive a;
  int64_t crowded = -1, other = -1;
  ASSERT_EQ(1, a.StoreEvent("crowded", &crowded));
  ASSERT_EQ(1, a.StoreEvent("other", &other));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(1, a.StoreImage("p" + std::to_string(i), crowded));
  // The eleventh is saved but not listed, and the next picture reuses its number.
  ASSERT_EQ(1, a.StoreImage("eleventh", crowded));
  EXPECT_EQ("eleventh", a.Image(10));
  ASSERT_EQ(1, a.StoreImage("for other", other));
  EXPECT_EQ("for other", a.Image(10));
  // A picture without a position is saved under the next number, then overwritten.
  auto loose = a.Picture("loose");
  ASSERT_EQ(1, a.host.WriteImage(*loose, nullptr));
  EXPECT_EQ("loose", a.Image(11));
  ASSERT_EQ(1, a.StoreImage("after loose", other));
  EXPECT_EQ("after loose", a.Image(11));
  // A position that is not a record boundary would patch two records: it is not used.
  ASSERT_EQ(1, a.StoreImage("misplaced", other + 1));

  auto events = a.Events();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(10, events[0].imageCount);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i, events[0].images[i]);
  EXPECT_EQ(2, events[1].imageCount);
  EXPECT_EQ(10, events[1].images[0]);
  EXPECT_EQ(11, events[1].images[1]);

  // Fill up to picture 1000, which opens the second picture folder.
  int64_t position = -1;
  for (int next = 12; next <= 1000;) {
    ASSERT_EQ(1, a.StoreEvent("filler", &position));
    for (int i = 0; i < 10 && next <= 1000; ++i, ++next)
      ASSERT_EQ(1, a.StoreImage("n" + std::to_string(next), position));
  }
  EXPECT_EQ(kJpeg + "n999", ReadFile(a.Session("image00000000/image999.jpg")));
  EXPECT_EQ(kJpeg + "n1000", ReadFile(a.Session("image00000001/image000.jpg")));
  EXPECT_EQ("n999", a.Image(999));
  EXPECT_EQ("n1000", a.Image(1000));
  int result = 0;
  EXPECT_EQ("", a.Image(1001, &result));
  EXPECT_EQ(RESULT_FAILED, result);
  a.Image(123456789012LL, &result);
  EXPECT_EQ(RESULT_FAILED, result);
}

TEST(ArchiveProvider, PagesStopAtExactBoundariesInNameOrder) {
  Archive a;
  fs::create_directories(a.root);
  for (int day = 10; day >= 1; --day) {  // made in reverse: the listing must still be sorted
    char name[32];
    snprintf(name, sizeof name, "DATE_11_03_%02d", day);
    fs::create_directory(a.root + "/" + name);
  }
  // Not date folders: a plain file, a longer name, a bad name, a hidden folder.
  WriteFile(a.root + "/DATE_11_03_15", "file");
  fs::create_directory(a.root + "/DATE_11_03_14_old");
  fs::create_directory(a.root + "/DATE_x");
  fs::create_directory(a.root + "/.DATE_11_03_16");

  int handle = a.Open(READ_SITE_DATE, nullptr);
  ReportDate dates[10];
  int64_t position = 0;
  int count = -1;
  EXPECT_EQ(RESULT_MORE, a.reader.ReadSiteDate(handle, &position, dates, 10, &count));
  ASSERT_EQ(10, count);
  EXPECT_EQ(10, position);
  for (int i = 0; i < 10; ++i) EXPECT_EQ((ReportDate{11, 3, static_cast<uint8_t>(i + 1)}), dates[i]);
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDate(handle, &position, dates, 10, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(10, position);
  // Smaller pages walk the same order.
  position = 4;
  EXPECT_EQ(RESULT_MORE, a.reader.ReadSiteDate(handle, &position, dates, 3, &count));
  EXPECT_EQ((ReportDate{11, 3, 5}), dates[0]);
  EXPECT_EQ(7, position);
  EXPECT_EQ(RESULT_MORE, a.reader.ReadSiteDate(handle, &position, dates, 3, &count));
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDate(handle, &position, dates, 3, &count));
  EXPECT_EQ(0, count);

  // Sessions of one date, sorted, with the queried date in front.
  for (const char* name : {"TIME_23_00_00", "TIME_09_05_07", "TIME_00_00_01", "TIME_9_5_7"})
    fs::create_directories(a.root + "/DATE_11_03_14/" + name);
  WriteFile(a.root + "/DATE_11_03_14/TIME_12_00_00", "file");
  int sessions = a.Open(READ_SITE_DATE_TIME);
  ReportStamp stamps[2];
  position = 0;
  EXPECT_EQ(RESULT_MORE, a.reader.ReadSiteDateTime(sessions, &position, stamps, 2, &count));
  EXPECT_EQ((ReportStamp{{11, 3, 14}, 0, 0, 1}), stamps[0]);
  EXPECT_EQ(kSession, stamps[1]);
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTime(sessions, &position, stamps, 2, &count));
  ASSERT_EQ(1, count);
  EXPECT_EQ((ReportStamp{{11, 3, 14}, 23, 0, 0}), stamps[0]);
  EXPECT_EQ(3, position);
  // A date without a folder lists nothing.
  ReportStamp missing{{11, 4, 1}, 0, 0, 0};
  int none = a.Open(READ_SITE_DATE_TIME, &missing);
  position = 0;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTime(none, &position, stamps, 2, &count));
  EXPECT_EQ(0, count);

  // Event records: a read at 3 of 5 returns 3 and 4; exact pages end with an empty DONE.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(1, a.StoreEvent("e" + std::to_string(i)));
  int events = a.Open(READ_SITE_DATE_TIME_EVENT);
  uint8_t records[kEventRecordSize * 10];
  position = 8;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTimeEvent(events, &position, records, 10, &count));
  ASSERT_EQ(2, count);
  EXPECT_STREQ("e8", EventRecord::Decode(records).text);
  EXPECT_EQ(10, position);
  position = 0;
  EXPECT_EQ(RESULT_MORE, a.reader.ReadSiteDateTimeEvent(events, &position, records, 5, &count));
  EXPECT_EQ(RESULT_MORE, a.reader.ReadSiteDateTimeEvent(events, &position, records, 5, &count));
  EXPECT_STREQ("e9", EventRecord::Decode(records + 4 * kEventRecordSize).text);
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTimeEvent(events, &position, records, 5, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(10, position);
  position = 1000;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTimeEvent(events, &position, records, 5, &count));
  EXPECT_EQ(0, count);
  position = INT64_MAX - 1;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTimeEvent(events, &position, records, 5, &count));
  EXPECT_EQ(0, count);
}

TEST(ArchiveProvider, RefusesSitePathsThatCouldLeaveTheRoot) {
  Archive a;
  ASSERT_EQ(1, a.StoreEvent("inside"));
  // The same session below a nested site, and outside the archive root altogether.
  std::string outside = a.dir / "other";
  for (const std::string& base : {a.root + "/Sub", outside}) {
    fs::create_directories(base + "/" + kSessionFolder + "/image00000000");
    fs::copy_file(a.Session("event.dat"), base + "/" + kSessionFolder + "/event.dat");
    WriteFile(base + "/" + kSessionFolder + "/background.jpg", "secret");
    WriteFile(base + "/" + kSessionFolder + "/image00000000/image000.jpg", "secret");
  }
  auto readEvents = [&](const std::string& site, int* count) {
    int handle = a.Open(READ_SITE_DATE_TIME_EVENT, &kSession, "Local\\" + site);
    uint8_t records[kEventRecordSize * 4];
    int64_t position = 0;
    int result = a.reader.ReadSiteDateTimeEvent(handle, &position, records, 4, count);
    a.reader.ReadClose(handle);
    return result;
  };
  int count = -1;
  // A plain relative site path lies between the root and the date folder.
  EXPECT_EQ(RESULT_DONE, readEvents("Sub", &count));
  EXPECT_EQ(1, count);

  for (const std::string& site :
       {std::string("..\\other"), std::string("../other"), std::string("Sub\\..\\..\\other"),
        std::string("."), std::string(".\\Sub"), std::string("Sub/./x"), std::string("\\abs"),
        outside, std::string("C:\\other"), std::string("C:other")}) {
    SCOPED_TRACE(site);
    EXPECT_EQ(RESULT_FAILED, readEvents(site, &count));
    EXPECT_EQ(0, count);
    int background = a.Open(READ_SITE_DATE_TIME_BACKGROUND, &kSession, "Local\\" + site);
    CZvImageJPEG image;
    EXPECT_EQ(RESULT_FAILED, a.reader.ReadSiteDateTimeBackground(background, &image));
    int pictures = a.Open(READ_SITE_DATE_TIME_IMAGE, &kSession, "Local\\" + site);
    int64_t number = 0;
    EXPECT_EQ(RESULT_FAILED, a.reader.ReadSiteDateTimeImage(pictures, &number, &image));
    uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(0, image.GetBuffer(&data, &size));  // nothing was loaded
    a.reader.ReadClose(background);
    a.reader.ReadClose(pictures);
  }
}

// What a hostile user plants in the archive: links to a file outside it (in place of a file,
// or as a date folder on the way), a FIFO, and pictures too long for a frame. Each read of them
// fails at once, and the other reads of the session go on. A picture file that is no JPEG
// stream, or empty, is read as it is: its reader names it damaged rather than missing.
TEST(ArchiveProviderThreads, ReadsRefuseLinksFifosAndWhatIsNoPicture) {
  Archive a;
  ASSERT_EQ(1, a.StoreEvent("event"));
  const std::string secret = a.dir / "secret";
  ASSERT_TRUE(WriteFile(secret, kJpeg + std::string(2 * kEventRecordSize, 's')));
  const ReportStamp other{{11, 3, 14}, 10, 0, 0};
  const std::string otherFolder = a.root + "/DATE_11_03_14/TIME_10_00_00";
  ASSERT_TRUE(fs::create_directories(otherFolder));
  for (const char* name : {"background.jpg", "event.dat", "sensor.dat"})
    fs::create_symlink(secret, otherFolder + "/" + name);
  const ReportStamp viaLink{{11, 3, 15}, 9, 5, 7};
  fs::create_directory_symlink(a.root + "/DATE_11_03_14", a.root + "/DATE_11_03_15");
  const std::string fifo = a.Session("background.jpg");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  ASSERT_TRUE(fs::create_directories(a.Session("image00000000")));
  ASSERT_TRUE(WriteFile(a.Session("image00000000/image000.jpg"), "GIF89a"));
  const std::string atLimit = kJpeg + std::string(kMaxPictureFileBytes - 2, 'x');
  ASSERT_TRUE(WriteFile(a.Session("image00000000/image001.jpg"), atLimit));
  ASSERT_TRUE(WriteFile(a.Session("image00000000/image002.jpg"), atLimit + "x"));
  ASSERT_TRUE(WriteFile(a.Session("image00000000/image003.jpg"), ""));

  auto background = [&](const ReportStamp* stamp) {
    int handle = a.Open(READ_SITE_DATE_TIME_BACKGROUND, stamp);
    CZvImageJPEG image;
    int result = a.reader.ReadSiteDateTimeBackground(handle, &image);
    a.reader.ReadClose(handle);
    return result;
  };
  auto records = [&](int type, const ReportStamp* stamp) {
    int handle = a.Open(type, stamp);
    uint8_t buffer[4 * kEventRecordSize];
    int64_t position = 0;
    int count = 0;
    int result = type == READ_SITE_DATE_TIME_EVENT
                     ? a.reader.ReadSiteDateTimeEvent(handle, &position, buffer, 4, &count)
                     : a.reader.ReadSiteDateTimeFilterSource(handle, &position, buffer, 4, &count);
    a.reader.ReadClose(handle);
    return result;
  };
  // The result of a picture's read; RESULT_BAD_PARAMETER when it read other bytes than the
  // file's (`bytes`).
  auto image = [&](int64_t number, const std::string& bytes = "") {
    int handle = a.Open(READ_SITE_DATE_TIME_IMAGE);
    CZvImageJPEG picture;
    const int result = a.reader.ReadSiteDateTimeImage(handle, &number, &picture);
    a.reader.ReadClose(handle);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    const std::string read =
        picture.GetBuffer(&data, &size) ? std::string(data, data + size) : std::string();
    return result == RESULT_DONE && read != bytes ? RESULT_BAD_PARAMETER : result;
  };
  struct Case {
    const char* what;
    std::function<int()> read;
    int result;
  } cases[] = {
      {"a background linked outside", [&] { return background(&other); }, RESULT_FAILED},
      {"an event.dat linked outside", [&] { return records(READ_SITE_DATE_TIME_EVENT, &other); },
       RESULT_FAILED},
      {"a sensor.dat linked outside",
       [&] { return records(READ_SITE_DATE_TIME_FILTER_SOURCE, &other); }, RESULT_FAILED},
      {"a session below a linked date folder",
       [&] { return records(READ_SITE_DATE_TIME_EVENT, &viaLink); }, RESULT_FAILED},
      {"a FIFO as background", [&] { return background(&kSession); }, RESULT_FAILED},
      {"a picture that is no JPEG stream", [&] { return image(0, "GIF89a"); }, RESULT_DONE},
      {"an empty picture", [&] { return image(3); }, RESULT_DONE},
      {"a picture at the frame limit", [&] { return image(1, atLimit); }, RESULT_DONE},
      {"a picture longer than a frame", [&] { return image(2); }, RESULT_FAILED},
      {"the events beside them", [&] { return records(READ_SITE_DATE_TIME_EVENT, &kSession); },
       RESULT_DONE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, zv::test::CallNotBlockedByFifo(c.read, fifo)) << c.what;

  // The linked date folder is no date of the archive.
  int dates = a.Open(READ_SITE_DATE, nullptr);
  ReportDate listed[4];
  int64_t position = 0;
  int count = 0;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDate(dates, &position, listed, 4, &count));
  EXPECT_EQ(1, count);
  a.reader.ReadClose(dates);
}

TEST(ArchiveProvider, AnswersBadHandlesMissingFilesAndAnEmptySiteList) {
  Archive a;
  uint8_t records[kEventRecordSize];
  int64_t position = 0;
  int count = -1;
  EXPECT_EQ(RESULT_BAD_HANDLE, a.provider.DoReadSiteDateTimeEvent(42, &position, records, 1, &count));
  EXPECT_EQ(0, count);
  CZvImageJPEG image;
  EXPECT_EQ(RESULT_BAD_HANDLE, a.provider.DoReadSiteDateTimeBackground(42, &image));
  EXPECT_EQ(RESULT_BAD_PARAMETER, a.provider.DoReadSiteDateTimeEvent(42, &position, records, 0, &count));

  int sites = a.Open(READ_SITE, nullptr);
  char names[2 * kSiteSlotSize];
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSite(sites, &position, names, 2, &count));
  EXPECT_EQ(0, count);

  // Nothing stored yet: no files, no folders.
  int events = a.Open(READ_SITE_DATE_TIME_EVENT);
  position = 0;
  EXPECT_EQ(RESULT_FAILED, a.reader.ReadSiteDateTimeEvent(events, &position, records, 1, &count));
  EXPECT_EQ(0, position);
  int dates = a.Open(READ_SITE_DATE, nullptr);
  ReportDate dateOut[1];
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDate(dates, &position, dateOut, 1, &count));
  EXPECT_EQ(0, count);
  ASSERT_EQ(1, a.StoreEvent("no background"));
  int background = a.Open(READ_SITE_DATE_TIME_BACKGROUND);
  EXPECT_EQ(RESULT_FAILED, a.reader.ReadSiteDateTimeBackground(background, &image));
}

// A host that never announces sensors or filters records a session of event.dat alone: its
// sensor and filter lists read as empty, while a session that does not exist still fails.
TEST(ArchiveProvider, SessionWithoutSensorsOrFiltersHasEmptyLists) {
  Archive a;
  uint8_t records[kSensorRecordSize * 2];
  struct Case {
    int type;
    const char* file;
  } cases[] = {{READ_SITE_DATE_TIME_FILTER_SOURCE, "sensor.dat"},
               {READ_SITE_DATE_TIME_FILTER_EVENT, "filter.dat"}};
  auto read = [&](int type, int64_t* position, int* count) {
    const int handle = a.Open(type);
    const int result = type == READ_SITE_DATE_TIME_FILTER_SOURCE
                           ? a.reader.ReadSiteDateTimeFilterSource(handle, position, records, 2, count)
                           : a.reader.ReadSiteDateTimeFilterEvent(handle, position, records, 2, count);
    a.reader.ReadClose(handle);
    return result;
  };
  for (const Case& c : cases) {
    int64_t position = 0;
    int count = -1;
    EXPECT_EQ(RESULT_FAILED, read(c.type, &position, &count)) << c.file;
  }
  ASSERT_EQ(1, a.StoreEvent("events only"));
  ASSERT_EQ(1u, a.Events().size());
  for (const Case& c : cases) {
    ASSERT_FALSE(std::filesystem::exists(a.Session(c.file))) << c.file;
    int64_t position = 0;
    int count = -1;
    EXPECT_EQ(RESULT_DONE, read(c.type, &position, &count)) << c.file;
    EXPECT_EQ(0, count) << c.file;
    EXPECT_EQ(0, position) << c.file;
  }
}

// Names planted where the writer writes: links to a file outside the archive in place of the
// record files and of the pictures' temporary files, and a FIFO. No store writes through a
// link or waits for the FIFO; those stores fail instead.
TEST(ArchiveProviderThreads, StoresNeitherWriteThroughLinksNorWaitOnFifos) {
  Archive a;
  int64_t position = -1;
  ASSERT_EQ(1, a.StoreEvent("first", &position));
  const std::string secret = a.dir / "secret";
  ASSERT_TRUE(WriteFile(secret, "secret"));
  ASSERT_TRUE(fs::create_directories(a.Session("image00000000")));
  fs::remove(a.Session("event.dat"));
  for (const char* name : {"event.dat", "sensor.dat", "background.jpg.tmp",
                           "image00000000/image000.jpg.tmp"})
    fs::create_symlink(secret, a.Session(name));
  const std::string fifo = a.Session("filter.dat");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  auto picture = a.Picture("picture");
  LogCapture quiet(LOG_ALWAYS);
  for (const auto& store : a.EveryStore(*picture))
    EXPECT_EQ(0, zv::test::CallNotBlockedByFifo(store.run, fifo)) << store.function;
  EXPECT_EQ("secret", ReadFile(secret));
}

TEST(ArchiveProvider, ReadsWholeRecordsOfTornFilesAndAppendsAfterThem) {
  Archive a;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(1, a.StoreEvent("e" + std::to_string(i)));
  std::string torn = ReadFile(a.Session("event.dat")) + std::string(50, '\x7f');
  ASSERT_TRUE(WriteFile(a.Session("event.dat"), torn));
  EXPECT_EQ(3u, a.Events().size());

  SensorRecord s;
  CutName("first", s.name);
  ASSERT_EQ(1, a.host.WriteFilterSource(&s));
  ASSERT_TRUE(WriteFile(a.Session("sensor.dat"), ReadFile(a.Session("sensor.dat")) + "torn"));
  CutName("second", s.name);
  ASSERT_EQ(1, a.host.WriteFilterSource(&s));
  EXPECT_EQ(2 * kSensorRecordSize, fs::file_size(a.Session("sensor.dat")));
  int handle = a.Open(READ_SITE_DATE_TIME_FILTER_SOURCE);
  uint8_t records[kSensorRecordSize * 3];
  int64_t position = 0;
  int count = 0;
  EXPECT_EQ(RESULT_DONE, a.reader.ReadSiteDateTimeFilterSource(handle, &position, records, 3, &count));
  ASSERT_EQ(2, count);
  EXPECT_STREQ("second", SensorRecord::Decode(records + kSensorRecordSize).name);
}

// The texts of the event records of a handle from `from` on, read in pages of 4.
std::vector<std::string> EventTexts(CZvReportLoaderClient& reader, int handle, int64_t from = 0) {
  std::vector<std::string> texts;
  uint8_t records[kEventRecordSize * 4];
  int result = RESULT_MORE;
  while (result == RESULT_MORE) {
    int count = 0;
    result = reader.ReadSiteDateTimeEvent(handle, &from, records, 4, &count);
    for (int i = 0; i < count; ++i)
      texts.push_back(EventRecord::Decode(records + i * kEventRecordSize).text);
  }
  if (result != RESULT_DONE) texts.push_back("failed");
  return texts;
}

// A handle keeps its record file open from its first read to its close: it reads what the
// host appends meanwhile, and a file renamed over the old one is read anew.
TEST(ArchiveProvider, AHandleKeepsItsRecordFileOpenUntilItIsClosed) {
  Archive a;
  ASSERT_EQ(1, a.StoreEvent("e0"));
  const int handle = a.Open(READ_SITE_DATE_TIME_EVENT);
  EXPECT_EQ(std::vector<std::string>{"e0"}, EventTexts(a.reader, handle));
  EXPECT_EQ(std::vector<std::string>{a.Session("event.dat")}, OpenFilesBelow(a.root));
  ASSERT_EQ(1, a.StoreEvent("e1"));
  ASSERT_EQ(1, a.StoreEvent("e2"));
  EXPECT_EQ((std::vector<std::string>{"e1", "e2"}), EventTexts(a.reader, handle, 1));

  const std::string replacement = a.Session("event.new");
  ASSERT_TRUE(WriteFile(replacement, ReadFile(a.Session("event.dat")).substr(2 * kEventRecordSize)));
  ASSERT_EQ(0, rename(replacement.c_str(), a.Session("event.dat").c_str()));
  EXPECT_EQ(std::vector<std::string>{"e2"}, EventTexts(a.reader, handle));
  EXPECT_EQ(std::vector<std::string>{a.Session("event.dat")}, OpenFilesBelow(a.root));

  a.reader.ReadClose(handle);
  EXPECT_EQ(std::vector<std::string>{}, OpenFilesBelow(a.root));
}

// Readers of several sessions read at once, each handle through its own descriptor, each only
// its own session's records.
TEST(ArchiveProviderThreads, HandlesOfSeveralSessionsReadAtOnce) {
  constexpr int kSessions = 4;
  constexpr int kRecords = 30;
  Archive a;
  std::vector<ReportStamp> stamps;
  for (int s = 0; s < kSessions; ++s) {
    stamps.push_back(ReportStamp{{11, 3, 14}, 12, 0, static_cast<uint8_t>(s)});
    const std::string folder = a.root + "/DATE_11_03_14/TIME_12_00_0" + std::to_string(s);
    ASSERT_TRUE(fs::create_directories(folder));
    std::string bytes;
    for (int i = 0; i < kRecords; ++i) {
      EventRecord e;
      CutEventText(("s" + std::to_string(s) + " e" + std::to_string(i)).c_str(), e.text);
      bytes += Encoded(e);
    }
    ASSERT_TRUE(WriteFile(folder + "/event.dat", bytes));
  }
  std::vector<std::unique_ptr<Reader>> readers;
  std::vector<int> handles;
  for (int s = 0; s < kSessions; ++s) {
    readers.push_back(std::make_unique<Reader>());
    ASSERT_EQ(1, readers.back()->Link(&a.provider));
    int handle = -1;
    ASSERT_EQ(RESULT_DONE,
              readers.back()->ReadCreate(READ_SITE_DATE_TIME_EVENT, "Local", &stamps[s], &handle, -1));
    handles.push_back(handle);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      std::vector<std::string> expected;
      for (int i = 0; i < kRecords; ++i)
        expected.push_back("s" + std::to_string(s) + " e" + std::to_string(i));
      for (int round = 0; round < 50; ++round)
        if (EventTexts(*readers[s], handles[s]) != expected) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(static_cast<size_t>(kSessions), OpenFilesBelow(a.root).size());
  for (int s = 0; s < kSessions; ++s) readers[s]->ReadClose(handles[s]);
  EXPECT_EQ(std::vector<std::string>{}, OpenFilesBelow(a.root));
}

TEST(ArchiveProvider, ReportsAnUnwritableRootAsLoggedFailures) {
  LogCapture log;
  TempDir blocker;
  ASSERT_TRUE(WriteFile(blocker / "file", "x"));
  CZvReportProvider provider;
  provider.SetHistoryThreadForTest(false);
  Host host;
  Reader reader;
  host.Link(&provider);
  reader.Link(&provider);
  // A root that leaves no room for the names below it is refused outright.
  EXPECT_EQ(0, provider.Create("Local", ("/tmp/" + std::string(240, 'r')).c_str(), 7));
  EXPECT_TRUE(log.Contains("CZvReportProvider::Create", "Invalid archive root <"));
  ASSERT_EQ(1, provider.Create("Local", (blocker / "file/archive").c_str(), 7));

  EventRecord e;
  LARGE_INTEGER position{};
  position.QuadPart = -1;
  EXPECT_EQ(0, host.WriteEvent(&e, &position));
  EXPECT_EQ(-1, position.QuadPart);
  SensorRecord s;
  EXPECT_EQ(0, host.WriteFilterSource(&s));
  FilterRecord f;
  EXPECT_EQ(0, host.WriteFilterEvent(&f));
  CZvImageJPEG image;
  ASSERT_TRUE(WriteFile(blocker / "pic", "jpeg"));
  ASSERT_EQ(1, image.Load((blocker / "pic").c_str()));
  EXPECT_EQ(0, host.WriteBackground(image));
  EXPECT_EQ(0, host.WriteImage(image, nullptr));

  const std::string reason = ">: Not a directory";
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteEvent", "Can't open event file <"));
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteFilterSource", "Can't open <"));
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteFilterEvent", "Can't open <"));
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteBackground", "Can't store jpeg to <"));
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteImage", "Can't store jpeg to <"));
  EXPECT_EQ(5, log.Count(reason));
  // The session's folder was never made: neither the host nor a reader heard of it.
  EXPECT_EQ(0, host.sessions.load());
  EXPECT_EQ(std::vector<int>{}, reader.Codes());
}

TEST(ArchiveProvider, ReportsAFullDiskAsLoggedFailuresAndKeepsRecordsWhole) {
  Archive a;
  ASSERT_EQ(1, a.StoreEvent("before"));
  SensorRecord s;
  ASSERT_EQ(1, a.host.WriteFilterSource(&s));
  LogCapture log;
  // The full device in the files' places (links are not written through); without the right
  // to make one, every data write fails as it would.
  const bool root = geteuid() == 0;
  for (const char* name : {"sensor.dat", "event.dat"}) {
    if (!root) break;
    fs::remove(a.Session(name));
    ASSERT_EQ(0, mknod(a.Session(name).c_str(), S_IFCHR | 0666, makedev(1, 7)));
  }
  std::optional<FileFault> full;
  if (!root) full.emplace(FileFault::On(zv::platform::FileOp::kWrite, "", ENOSPC));
  EXPECT_EQ(0, a.host.WriteFilterSource(&s));
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteFilterSource",
                           "Can't write filter info: No space left on device"));
  int64_t position = -1;
  EXPECT_EQ(0, a.StoreEvent("lost", &position));
  EXPECT_EQ(-1, position);
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteEvent",
                           "Can't store event: No space left on device"));
  // After the disk recovers, the next event goes where the lost one would have.
  full.reset();
  fs::remove(a.Session("event.dat"));
  WriteFile(a.Session("event.dat"), std::string(kEventRecordSize, '\0'));
  ASSERT_EQ(1, a.StoreEvent("after", &position));
  EXPECT_EQ(169, position);
  EXPECT_EQ((std::vector<int>{2, 6, 5, 6}), a.reader.Codes());
}

// A background (or picture) written while the disk is full leaves the earlier one whole, and
// no temporary file behind.
TEST(ArchiveProvider, PicturesReplacedOnAFullDiskKeepTheEarlierOnes) {
  Archive a;
  int64_t position = -1;
  ASSERT_EQ(1, a.StoreEvent("event", &position));
  const std::string old(1000, 'o');
  auto first = a.Picture(old);
  ASSERT_EQ(1, a.host.WriteBackground(*first));
  auto loose = a.Picture(old);
  ASSERT_EQ(1, a.host.WriteImage(*loose, nullptr));  // picture 0, overwritten by the next one
  auto large = a.Picture(std::string(200000, 'n'));
  LogCapture log(LOG_ALWAYS);
  {
    FileSizeLimit full(100000);
    EXPECT_EQ(0, a.host.WriteBackground(*large));
    LARGE_INTEGER at{};
    at.QuadPart = position;
    EXPECT_EQ(0, a.host.WriteImage(*large, &at));
  }
  EXPECT_EQ(kJpeg + old, ReadFile(a.Session("background.jpg")));
  EXPECT_EQ(kJpeg + old, ReadFile(a.Session("image00000000/image000.jpg")));
  EXPECT_EQ(std::vector<std::string>{}, TemporaryFiles(a.root));
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteBackground",
                           "Can't store jpeg to <" + a.Session("background.jpg") +
                               ">: File too large"));
  EXPECT_TRUE(log.Contains("CZvReportProvider::DoWriteImage", ">: File too large"));
  EXPECT_EQ(0, a.Events()[0].imageCount);

  // With room again, both are replaced.
  ASSERT_EQ(1, a.host.WriteBackground(*large));
  EXPECT_EQ(200002u, fs::file_size(a.Session("background.jpg")));
  ASSERT_EQ(1, a.StoreImage("new", position));
  EXPECT_EQ("new", a.Image(0));
  EXPECT_EQ((std::vector<int>{2, 6, 3, 7, 3, 7}), a.reader.Codes());
}

// A session whose folder cannot be made at its first store (here a file stands where its date
// folder goes, as a full disk would refuse it) is made by the first store after that succeeds;
// the host hears of the session once, when its folder exists.
TEST(ArchiveProvider, SessionStartedOnAFullDiskRecordsOnceSpaceIsBack) {
  Archive a;
  ASSERT_TRUE(fs::create_directories(a.root));
  ASSERT_TRUE(WriteFile(a.root + "/DATE_11_03_14", "in the way"));
  SensorRecord s;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(0, a.StoreEvent("lost"));
    EXPECT_EQ(0, a.host.WriteFilterSource(&s));
  }
  EXPECT_EQ(0, a.host.sessions.load());
  EXPECT_EQ(std::vector<int>{}, a.reader.Codes());

  fs::remove(a.root + "/DATE_11_03_14");
  int64_t position = -1;
  ASSERT_EQ(1, a.StoreEvent("kept", &position));
  EXPECT_EQ(0, position);
  ASSERT_EQ(1, a.StoreEvent("kept too", &position));
  EXPECT_EQ(169, position);
  ASSERT_EQ(1, a.host.WriteFilterSource(&s));
  EXPECT_EQ(1, a.host.sessions.load());
  auto events = a.Events();
  ASSERT_EQ(2u, events.size());
  EXPECT_STREQ("kept", events[0].text);
  EXPECT_EQ((std::vector<int>{2, 6, 6, 5}), a.reader.Codes());
}

// A burst of failed stores gives one error line per kind of store, with the system's reason,
// even at the default level; the first line after the burst says how many were held back.
TEST(ArchiveProvider, FailedStoreBurstGivesOneErrorLineWithTheReasonThenACount) {
  Archive a;
  a.provider.SetFailureLogClockForTest(FailureClock);
  ASSERT_TRUE(fs::create_directories(a.root));
  ASSERT_TRUE(WriteFile(a.root + "/DATE_11_03_14", "in the way"));
  auto picture = a.Picture("picture");
  LogCapture log(LOG_ALWAYS);
  for (const auto& c : a.EveryStore(*picture)) {
    SCOPED_TRACE(c.function);
    const std::string tag = std::string(" ") + c.function + ": ";
    g_failureClockMs += 60000;
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(0, c.run());
    ASSERT_EQ(1, log.Count(tag));
    g_failureClockMs += CZvLogLimiter::kDefaultWindowMs;
    ASSERT_EQ(0, c.run());
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
      if (line.find(tag) != std::string::npos) lines.push_back(line);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("] ERROR "));
    EXPECT_NE(std::string::npos, lines[0].find(": Not a directory"));
    EXPECT_EQ(std::string::npos, lines[0].find("suppressed"));
    EXPECT_NE(std::string::npos,
              lines[1].find(": Not a directory (2999 similar lines suppressed)"));
  }
}

// Two sessions stamped in the same second share one folder: the second continues after the
// first instead of truncating its events and overwriting its pictures.
TEST(ArchiveProvider, SessionsOfTheSameSecondKeepEachOthersHistory) {
  Archive a;
  int64_t first = -1;
  ASSERT_EQ(1, a.StoreEvent("session one", &first));
  ASSERT_EQ(1, a.StoreImage("one-0", first));
  ASSERT_EQ(1, a.StoreImage("one-1", first));
  ASSERT_EQ(1, a.StoreEvent("session one again"));

  LogCapture log;
  ASSERT_EQ(1, a.host.Reset());  // same clock: same folder
  int64_t position = -1;
  ASSERT_EQ(1, a.StoreEvent("session two", &position));
  EXPECT_EQ(2 * 169, position);
  ASSERT_EQ(1, a.StoreImage("two-2", position));
  EXPECT_EQ(2, a.host.sessions.load());
  EXPECT_TRUE(log.Contains("CZvReportProvider::OpenSession", "already holds data"));

  // A restarted host in the same second (a new archive object) continues as well, also after
  // a torn event record and an empty picture folder left behind.
  ASSERT_TRUE(WriteFile(a.Session("event.dat"), ReadFile(a.Session("event.dat")) + "torn"));
  fs::create_directory(a.Session("image00000007"));
  {
    CZvReportProvider again;
    again.SetClockForTest([] { return At(2011, 3, 14, 9, 5, 7); });
    again.SetHistoryThreadForTest(false);
    Host host;
    host.Link(&again);
    ASSERT_EQ(1, again.Create("Local", a.root.c_str(), 7));
    EventRecord e;
    CutEventText("session three", e.text);
    LARGE_INTEGER at{};
    ASSERT_EQ(1, host.WriteEvent(&e, &at));
    EXPECT_EQ(3 * 169, at.QuadPart);
    auto picture = a.Picture("three-3");
    ASSERT_EQ(1, host.WriteImage(*picture, &at));
  }

  auto events = a.Events();
  ASSERT_EQ(4u, events.size());
  EXPECT_STREQ("session one", events[0].text);
  EXPECT_EQ(2, events[0].imageCount);
  EXPECT_STREQ("session two", events[2].text);
  EXPECT_EQ(2, events[2].images[0]);
  EXPECT_STREQ("session three", events[3].text);
  EXPECT_EQ(3, events[3].images[0]);
  EXPECT_EQ("one-0", a.Image(0));
  EXPECT_EQ("one-1", a.Image(1));
  EXPECT_EQ("two-2", a.Image(2));
  EXPECT_EQ("three-3", a.Image(3));
}

// Pruning through the archive with an injected clock (the rule itself is covered in
// ZvReportHistory_test.cpp).
TEST(ArchiveProvider, StartupPruningAsksTheHostAndKeepsTheSessionDate) {
  Archive a(false, 0, At(2011, 3, 10, 8, 0, 0));  // session date: 10 March
  for (const char* name : {"DATE_11_03_01", "DATE_11_03_10", "DATE_11_03_14", "DATE_foo"})
    fs::create_directories(a.root + "/" + name);
  WriteFile(a.root + "/DATE_01_01_01", "a file");

  // Nothing outdated as of 1 March: the host is not asked.
  a.SetClock(At(2011, 3, 1, 12, 0, 0));
  EXPECT_EQ(0, a.provider.StartupPrune());
  EXPECT_EQ(0, a.host.queries.load());

  a.SetClock(At(2011, 3, 14, 12, 0, 0));
  a.host.answer = 0;
  EXPECT_EQ(0, a.provider.StartupPrune());
  EXPECT_EQ(1, a.host.queries.load());
  EXPECT_TRUE(fs::exists(a.root + "/DATE_11_03_01"));

  a.host.answer = 1;
  LogCapture log;
  EXPECT_EQ(1, a.provider.StartupPrune());
  EXPECT_EQ(2, a.host.queries.load());
  EXPECT_FALSE(fs::exists(a.root + "/DATE_11_03_01"));
  EXPECT_TRUE(fs::exists(a.root + "/DATE_11_03_10"));  // the current session's date
  EXPECT_TRUE(fs::exists(a.root + "/DATE_11_03_14"));  // today: equal to the cut-off
  EXPECT_TRUE(fs::exists(a.root + "/DATE_foo"));
  EXPECT_TRUE(fs::is_regular_file(a.root + "/DATE_01_01_01"));
  EXPECT_EQ(1, log.Count("CZvReportProvider::Prune: Deleting old history... (1 folders)"));

  // A change of retention applies at the next run; without a host nothing is deleted.
  a.provider.SetMaxStoreTime(-1);
  EXPECT_EQ(1, a.provider.AnythingToPrune(At(2011, 3, 14)));
  a.host.Unlink(nullptr);
  EXPECT_EQ(0, a.provider.StartupPrune());
  EXPECT_TRUE(fs::exists(a.root + "/DATE_11_03_14"));
  EXPECT_EQ(1, a.provider.Prune(At(2011, 3, 14)));  // the midnight run asks no one
  EXPECT_FALSE(fs::exists(a.root + "/DATE_11_03_14"));
  EXPECT_TRUE(fs::exists(a.root + "/DATE_11_03_10"));
}

// The history thread: the start-up run (host agrees), one daily run, then a bounded stop.
TEST(ArchiveProviderThreads, HistoryThreadPrunesAtStartAndAtTheDailyRunThenStops) {
  std::atomic<int> runs{0};
  // The first daily run is due at once, later ones an hour away.
  auto nextRun = [&runs](time_t now) { return runs++ == 0 ? now : now + 3600; };
  LogCapture log;
  TempDir dir;
  std::string root = dir / "archive";
  for (const char* name : {"DATE_11_03_06", "DATE_11_03_08", "DATE_11_03_15"})
    fs::create_directories(root + "/" + name);
  {
    CZvReportProvider provider;
    Host host;
    host.Link(&provider);
    // 15 March, a moment after midnight: the start-up run (as of 00:00) keeps 8 March, the
    // daily run (as of 00:00:01) deletes it.
    provider.SetClockForTest([] { return At(2011, 3, 15, 0, 0, 1); }, nextRun);
    ASSERT_EQ(1, provider.Create("Local", root.c_str(), 7));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(root + "/DATE_11_03_08"); }));
    EXPECT_TRUE(WaitFor([&] { return runs.load() >= 2; }));
    EXPECT_EQ(1, host.queries.load());
    EXPECT_EQ(1, provider.Stop(1));  // ended within the bounded wait
    EXPECT_EQ(1, provider.IsStopped());
  }
  EXPECT_FALSE(fs::exists(root + "/DATE_11_03_06"));
  EXPECT_TRUE(fs::exists(root + "/DATE_11_03_15"));
  EXPECT_EQ(2, log.Count("Deleting old history... (1 folders)"));
  EXPECT_EQ(0, log.Count("WaitForSingleObject failed"));
}

TEST(ArchiveProviderThreads, HostDecliningKeepsHistoryAndShutDownStopsTheThread) {
  TempDir dir;
  fs::create_directories(dir / "archive/DATE_11_03_01");
  CZvReportProvider provider;
  Host host;
  host.answer = 0;
  host.Link(&provider);
  provider.SetClockForTest([] { return At(2011, 3, 14, 9, 5, 7); },
                           [](time_t now) { return now + 3600; });
  ASSERT_EQ(1, provider.Create("Local", (dir / "archive").c_str(), 7));
  EXPECT_TRUE(WaitFor([&] { return host.queries.load() == 1; }));
  provider.ReadCloseAll();
  EXPECT_EQ(1, provider.IsStopped());
  EXPECT_TRUE(fs::exists(dir / "archive/DATE_11_03_01"));
  // Recording still works after the shut-down.
  EventRecord e;
  EXPECT_EQ(1, host.WriteEvent(&e, nullptr));
}

// Readers page through events while a writer stores: every page holds whole, intact records
// in order.
TEST(ArchiveProviderStress, ReadersSeeWholeRecordsWhileStoring) {
  Archive a;
  ASSERT_EQ(1, a.StoreEvent("event 0"));
  constexpr int kEvents = 2000;
  std::thread writer([&] {
    for (int i = 1; i < kEvents; ++i) ASSERT_EQ(1, a.StoreEvent("event " + std::to_string(i)));
  });
  int handle = a.Open(READ_SITE_DATE_TIME_EVENT);
  int64_t position = 0;
  uint8_t records[kEventRecordSize * 10];
  while (position < kEvents) {
    int count = 0;
    int64_t before = position;
    int result = a.reader.ReadSiteDateTimeEvent(handle, &position, records, 10, &count);
    ASSERT_TRUE(result == RESULT_MORE || result == RESULT_DONE);
    for (int i = 0; i < count; ++i) {
      EventRecord e = EventRecord::Decode(records + kEventRecordSize * i);
      ASSERT_EQ("event " + std::to_string(before + i), std::string(e.text));
    }
    if (count == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(kEvents, position);
}
