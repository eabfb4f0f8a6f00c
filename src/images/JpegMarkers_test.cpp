/*
 * Runs one table of byte strings through both overloads: directly on the bytes, then on an image
 * loaded from a file holding them.
 */
#include "images/JpegMarkers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"
#include "zvreport/ZvImageJPEG.h"

namespace {

using namespace std::string_literals;  // the bytes hold NULs

// Each picture file as the archive hands it out, and whether it is a JPEG stream.
TEST(JpegMarkers, TellPicturesFromDamagedOnes) {
  // The s suffix keeps what follows a NUL: the row with a byte after the end marker is five bytes
  // long and fails because its last two are D9 00.
  const struct {
    const char* what;
    std::string bytes;
    bool good;
  } cases[] = {
      {"empty", "", false},
      {"no start marker", "GIF89a\xFF\xD9"s, false},
      {"no end marker (cut short)", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, false},
      {"the start marker alone", "\xFF\xD8"s, false},
      {"bytes after the end marker", "\xFF\xD8\xFF\xD9\x00"s, false},
      {"start and end markers", "\xFF\xD8\xFF\xE0\x00\x02\xFF\xD9"s, true},
  };
  zv::test::TempDir dir;
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(c.good, zv::images::HasJpegMarkers(data, c.bytes.size())) << c.what;
    const std::string file = dir / "picture.jpg";
    ASSERT_TRUE(zv::test::WriteFile(file, c.bytes));
    CZvImageJPEG image;
    // Load's result is not checked, as damaged rows pass through here too; only the marker answer
    // counts.
    image.Load(file.c_str());
    EXPECT_EQ(c.good, zv::images::HasJpegMarkers(image)) << c.what;
  }
}

}  // namespace
