#include "remote/RemoteCacheLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TempDir.h"

using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

// Records of one byte's pattern each, 169 bytes long: "abc" is three event records.
std::string Records(const std::string& letters) {
  std::string out;
  for (char c : letters) out += std::string(169, c);
  return out;
}

TEST(RemoteCacheLayout, RefreshedRecordsReplaceWhatDiffersAndAppendTheRest) {
  struct Case {
    const char* cached;
    int64_t position;
    const char* received;
    const char* expected;
  };
  const Case cases[] = {
      {"", 0, "abc", "abc"},               // a fresh file
      {"abcd", 0, "abcd", "abcd"},         // nothing differs
      {"abcd", 0, "aXcY", "aXcY"},         // single records in between
      {"abcdef", 1, "bXYdZ", "abXYdZ"},    // runs of differing records
      {"abc", 1, "bXYZ", "abXYZ"},         // a run that goes on beyond the end
      {"abc", 3, "de", "abcde"},           // only new records
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cached) + " <- " + c.received);
    TempDir dir;
    CZvRemoteCacheLayout layout;
    layout.SetRoot(dir.Path().c_str());
    HandleInfo record;
    record.type = READ_SITE_DATE_TIME_EVENT;
    strcpy(record.path, "Local");
    record.stamp = ReportStamp{{26, 12, 16}, 10, 0, 0};
    char folder[CZvRemoteCacheLayout::kPath];
    char file[CZvRemoteCacheLayout::kPath];
    ASSERT_TRUE(layout.Folder(record, 2, folder));
    ASSERT_TRUE(layout.File(record, 2, "event.dat", file));
    if (c.cached[0] != '\0') {
      ASSERT_TRUE(CZvRemoteCacheLayout::MakeFolders(folder));
      WriteFile(file, Records(c.cached));
    }
    const std::string received = Records(c.received);
    ASSERT_TRUE(layout.PlaceRecords(record, READ_SITE_DATE_TIME_EVENT, c.position,
                                    reinterpret_cast<const uint8_t*>(received.data()),
                                    static_cast<uint32_t>(strlen(c.received)), true));
    EXPECT_EQ(Records(c.expected), ReadFile(file));
  }
}

}  // namespace
