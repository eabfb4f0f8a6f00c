#include "archive/ArchiveWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZvReportProvider.h"
#include "support/FileFault.h"
#include "support/LocalTime.h"
#include "support/LogCapture.h"
#include "support/StorageHost.h"
#include "support/TempDir.h"
#include "zvreport/ZvImageJPEG.h"

using namespace zv::archive;
using zv::platform::FileOp;
using zv::test::At;
using zv::test::FileFault;
using Host = zv::test::StorageHost;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;
namespace fs = std::filesystem;

namespace {

const char* const kSessionFolder = "DATE_11_03_14/TIME_09_05_07";

// An archive written by a host, without its history thread, every record synced as stored.
struct Archive {
  explicit Archive(int syncInterval = 0) {
    root = dir / "archive";
    provider.SetClockForTest([] { return At(2011, 3, 14, 9, 5, 7); });
    provider.SetHistoryThreadForTest(false);
    provider.SetSyncInterval(syncInterval);
    EXPECT_EQ(1, host.Link(&provider));
    EXPECT_EQ(1, provider.Create("Local", root.c_str(), 7));
  }

  std::string Session(const std::string& name) const {
    return root + "/" + kSessionFolder + "/" + name;
  }

  int StoreEvent() {
    EventRecord e;
    e.time = At(2011, 3, 14, 9, 6, 0);
    LARGE_INTEGER at{};
    return host.WriteEvent(&e, &at);
  }

  int StoreSensor(const char* name) {
    SensorRecord s;
    snprintf(s.name, sizeof s.name, "%s", name);
    return host.WriteFilterSource(&s);
  }

  int StoreFilter() {
    FilterRecord f;
    return host.WriteFilterEvent(&f);
  }

  int StorePicture(bool background) {
    const std::string path = dir / "picture";
    EXPECT_TRUE(WriteFile(path, "\xFF\xD8" + std::to_string(pictures++)));
    CZvImageJPEG image;
    EXPECT_EQ(1, image.Load(path.c_str()));
    fs::remove(path);
    return background ? host.WriteBackground(image) : host.WriteImage(image, nullptr);
  }

  // Every file below the root with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
  }

  TempDir dir;
  std::string root;
  Host host;  // outlives the provider and its history thread
  CZvReportProvider provider;
  int pictures = 0;
};

}  // namespace

// A write, sync or rename that fails makes the store fail and changes nothing below the root
// (no torn record, no temporary file); once the fault is gone, the next store succeeds. A
// sensor or filter whose store failed is written with it.
TEST(ArchiveWriter, AFaultFailsTheStoreCleanlyAndTheNextOneSucceeds) {
  struct Case {
    const char* store;
    FileOp op;
    const char* file;     // the file whose operation fails
    size_t grownBy;       // its size after the next store, less its size before the fault
                          // (a picture is replaced by one of the same size)
  } cases[] = {
      {"event", FileOp::kWrite, "event.dat", kEventRecordSize},
      {"event", FileOp::kSync, "event.dat", kEventRecordSize},
      {"sensor", FileOp::kWrite, "sensor.dat", 2 * kSensorRecordSize},
      {"sensor", FileOp::kSync, "sensor.dat", 2 * kSensorRecordSize},
      {"filter", FileOp::kWrite, "filter.dat", 2 * kFilterRecordSize},
      {"filter", FileOp::kSync, "filter.dat", 2 * kFilterRecordSize},
      {"background", FileOp::kWrite, "background.jpg", 0},
      {"background", FileOp::kSync, "background.jpg", 0},
      {"background", FileOp::kRename, "background.jpg", 0},
      {"picture", FileOp::kWrite, "image00000000/image000.jpg", 0},
      {"picture", FileOp::kSync, "image00000000/image000.jpg", 0},
      {"picture", FileOp::kRename, "image00000000/image000.jpg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.store) + " " + std::to_string(static_cast<int>(c.op)));
    Archive a;
    const std::map<std::string, std::function<int()>> stores = {
        {"event", [&] { return a.StoreEvent(); }},
        {"sensor", [&] { return a.StoreSensor("Gate"); }},
        {"filter", [&] { return a.StoreFilter(); }},
        {"background", [&] { return a.StorePicture(true); }},
        {"picture", [&] { return a.StorePicture(false); }},
    };
    const auto& store = stores.at(c.store);
    ASSERT_EQ(1, store());
    const std::string file = a.Session(c.file);
    const auto before = a.Files();
    const size_t sizeBefore = fs::exists(file) ? fs::file_size(file) : 0;
    {
      zv::test::LogCapture log;
      FileFault fault(FileFault::On(c.op, c.file, EIO));
      EXPECT_EQ(0, store());
    }
    EXPECT_EQ(before, a.Files());
    EXPECT_EQ(1, store());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(sizeBefore + c.grownBy, fs::file_size(file));
    EXPECT_NE(before, a.Files());
  }
}

// Sensors and filters defined while the disk is full (or the session's folder cannot be made)
// are kept and written with the first store that succeeds, in the order defined.
TEST(ArchiveWriter, SensorsAndFiltersDefinedOnAFullDiskAreWrittenLater) {
  for (FileOp op : {FileOp::kWrite, FileOp::kMakeFolder}) {
    SCOPED_TRACE(static_cast<int>(op));
    Archive a(2000);
    {
      zv::test::LogCapture log;
      FileFault full(FileFault::On(op, "", ENOSPC));
      EXPECT_EQ(0, a.StoreSensor("Gate"));
      EXPECT_EQ(0, a.StoreSensor("Yard"));
      EXPECT_EQ(0, a.StoreFilter());
      EXPECT_EQ(0, a.StoreEvent());
    }
    ASSERT_EQ(1, a.StoreEvent());
    const std::string sensors = ReadFile(a.Session("sensor.dat"));
    ASSERT_EQ(2 * kSensorRecordSize, sensors.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(sensors.data());
    EXPECT_STREQ("Gate", SensorRecord::Decode(bytes).name);
    EXPECT_STREQ("Yard", SensorRecord::Decode(bytes + kSensorRecordSize).name);
    EXPECT_EQ(kFilterRecordSize, fs::file_size(a.Session("filter.dat")));
    EXPECT_EQ(kEventRecordSize, fs::file_size(a.Session("event.dat")));
  }
}

// What each sync interval syncs per record stored: with 0 the record file itself (and its
// folder for the file's first record); with a positive interval nothing on the storing thread,
// the history thread syncs later; negative syncs nothing, not even new folders.
TEST(ArchiveWriter, TheSyncIntervalDecidesWhatAStoreSyncs) {
  struct Case {
    int interval;
    int recordSyncs;  // of event.dat, for three events
    int folderSyncs;  // of the session folder and its parents, made by the first store
  } cases[] = {{0, 3, 4}, {2000, 0, 3}, {-1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    Archive a(c.interval);
    std::atomic<int> recordSyncs{0}, folderSyncs{0};
    FileFault count([&](FileOp op, const char* path) {
      if (op != FileOp::kSync) return 0;
      ++(strstr(path, "event.dat") != nullptr ? recordSyncs : folderSyncs);
      return 0;
    });
    for (int i = 0; i < 3; ++i) ASSERT_EQ(1, a.StoreEvent());
    EXPECT_EQ(c.recordSyncs, recordSyncs.load());
    // The parents of the root, date and session folders made, and with an interval of 0 the
    // session folder for event.dat.
    EXPECT_EQ(c.folderSyncs, folderSyncs.load());
  }
}
