// Several readers open, page through and close handles through three levels of nested
// providers while a writer stores through the write path and the innermost provider
// broadcasts an update per record. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "clientprovider/ZvReportStorageClient.h"
#include "clientprovider/ZvReportStorageProvider.h"
#include "support/FakeLoaderProvider.h"

using zv::test::FakeLoaderProvider;
using zv::test::TestLoaderClient;

namespace {

// Used for both the readers' opens and the broadcasts. An event handle opened with parent -1 is
// refused when its stamp is null, so the readers have to pass one.
const ReportStamp kStamp{{26, 12, 16}, 10, 0, 0};

// The innermost site: stores events written through the write path and serves them.
class MemoryArchive : public FakeLoaderProvider, public CZvReportStorageProvider {
 public:
  MemoryArchive() : FakeLoaderProvider("Camera") {}
  // Apart from DoWriteEvent, the write operations report success and store nothing, because this
  // test writes only events.
  int DoReset() override { return 1; }
  int DoWriteFilterSource(const zv::archive::SensorRecord*) override { return 1; }
  int DoWriteFilterEvent(const zv::archive::FilterRecord*) override { return 1; }
  int DoWriteBackground(CZvImageJPEG&) override { return 1; }
  int DoWriteImage(CZvImageJPEG&, const LARGE_INTEGER*) override { return 1; }
  int DoWriteEvent(const zv::archive::EventRecord* record, LARGE_INTEGER* position) override {
    {
      // The guard's scope ends before OnUpdate. Readers arrive at m_data already holding the link
      // locks of their routing chain, so a broadcast that took one of those locks under m_data
      // would take them in the opposite order.
      std::lock_guard<std::mutex> guard(m_data);
      // The position handed back is the byte offset where the record starts: 0 for the first,
      // kEventRecordSize for the second.
      if (position) position->QuadPart = static_cast<int64_t>(events.size());
      uint8_t bytes[zv::archive::kEventRecordSize];
      record->Encode(bytes);
      events.insert(events.end(), bytes, bytes + sizeof bytes);
    }
    OnUpdate(READ_SITE_DATE_TIME_EVENT, 0, &kStamp);
    return 1;
  }
  int DoReadSiteDateTimeEvent(int h, int64_t* position, void* records, int maxCount,
                              int* count) override {
    // Keeps a page from being read while DoWriteEvent's insert is moving the vector's storage.
    std::lock_guard<std::mutex> guard(m_data);
    return FakeLoaderProvider::DoReadSiteDateTimeEvent(h, position, records, maxCount, count);
  }

 private:
  std::mutex m_data;
};

class Writer : public CZvReportStorageClient {
 public:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }
};

}  // namespace

TEST(ZvClientProviderStress, ReadersAndAWriterThroughNestedProviders) {
  FakeLoaderProvider remote("Remote"), north("North");
  MemoryArchive camera;
  std::vector<std::unique_ptr<TestLoaderClient>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::make_unique<TestLoaderClient>());
    ASSERT_EQ(1, readers.back()->Link(&remote));
  }
  // Builds the chain reader, remote, north, camera. Each provider links onward through its own
  // client side, which is why the path below names the three sites in this order.
  ASSERT_EQ(1, remote.CZvReportLoaderClient::Link(&north));
  ASSERT_EQ(1, north.CZvReportLoaderClient::Link(&camera));
  Writer writer;
  ASSERT_EQ(1, writer.Link(static_cast<CZvReportStorageProvider*>(&camera)));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> written{0};

  std::thread writerThread([&] {
    zv::archive::EventRecord record;
    // The cap bounds the data if the readers are slow to finish; otherwise stop ends the loop.
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      LARGE_INTEGER position;
      if (writer.WriteEvent(&record, &position) != 1) failures.fetch_add(1);
      written.fetch_add(1);
    }
  });
  std::vector<std::thread> readerThreads;
  for (auto& reader : readers) {
    readerThreads.emplace_back([&, r = reader.get()] {
      uint8_t records[10 * 169];
      while (std::chrono::steady_clock::now() < deadline) {
        int handle = -1;
        if (r->ReadCreate(READ_SITE_DATE_TIME_EVENT, "Remote\\North\\Camera", &kStamp, &handle,
                          -1) != RESULT_DONE)
          failures.fetch_add(1);
        int64_t position = 0;
        int count = 0, result;
        do {
          result = r->ReadSiteDateTimeEvent(handle, &position, records, 10, &count);
        } while (result == RESULT_MORE && position < 2000);
        if (result != RESULT_DONE && result != RESULT_MORE) failures.fetch_add(1);
        if (r->ReadClose(handle) != RESULT_DONE) failures.fetch_add(1);
      }
    });
  }
  // Readers are joined before stop is set, so writing can overlap their whole run. Both counters
  // are final once the writer is joined too.
  for (auto& t : readerThreads) t.join();
  stop.store(true);
  writerThread.join();

  EXPECT_EQ(0, failures.load());
  EXPECT_GT(written.load(), 0);
  // Equality holds only if each write's update has passed through all the levels to each reader
  // before the writer thread ends.
  for (auto& reader : readers) EXPECT_EQ(written.load(), reader->updates.load());
  // Every handle was closed all the way down.
  for (int h = 0; h < 4; ++h) EXPECT_EQ(nullptr, camera.GetHandleInfo(h));
}
