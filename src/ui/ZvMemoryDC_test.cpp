/*
 * Checks the off-screen surface from two sides: the pixels it holds after clearing and copying,
 * and the order of the log lines written while it is made, replaced and destroyed. The log stands
 * in for the order of the steps themselves, so a LogCapture has to be alive before the action
 * under test.
 */
#include "ui/ZvMemoryDC.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace {

using zv::test::LogCapture;

// Index of the first log line containing text, -1 when none.
int LineOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[static_cast<size_t>(i)].find(text) != std::string::npos) return i;
  // Since -1 is below every index, the tests first assert that the earlier line exists; without
  // that, a missing line would pass as one that came first.
  return -1;
}

bool AllPixels(const QImage& image, QRgb colour) {
  // Only the low 24 bits are compared, so the unused top byte of a 32-bit pixel cannot fail the
  // check. An empty image passes, which is why the size is checked separately.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) return false;
  return true;
}

TEST(ZvMemoryDC, CreateGivesABlackSurfaceAndLogsCreationThenSelection) {
  LogCapture capture(12);
  CZvMemoryDC dc;
  EXPECT_EQ(dc.Create(200, 100, 0), 1);
  ASSERT_NE(dc.GetSafeHdc(), nullptr);
  EXPECT_EQ(dc.GetWidth(), 200);
  EXPECT_EQ(dc.GetHeight(), 100);
  EXPECT_EQ(dc.GetBitmap().size(), QSize(200, 100));
  EXPECT_TRUE(AllPixels(dc.GetBitmap(), qRgb(0, 0, 0)));
  const auto lines = capture.Lines();
  const int created = LineOf(lines, "CZvMemoryDC::Create: created ");
  const int selected = LineOf(lines, "CZvMemoryDC::Create: select return ");
  ASSERT_GE(created, 0);
  EXPECT_GT(selected, created);
}

TEST(ZvMemoryDC, SameSizeOnlyClearsAndNewSizeReplacesTheSurface) {
  CZvMemoryDC dc;
  dc.Create(200, 100, 0);
  // Gives the next Create something to wipe out; on a surface still black the pixel check would
  // prove nothing.
  dc.GetSafeHdc()->fillRect(10, 10, 20, 20, Qt::red);
  {
    LogCapture capture(12);
    EXPECT_EQ(dc.Create(200, 100, 0), 1);
    EXPECT_EQ(capture.Count("created"), 0);
    EXPECT_TRUE(AllPixels(dc.GetBitmap(), qRgb(0, 0, 0)));
  }
  // For a new size the log must show the old painter let go, then the old picture deleted, then
  // the new one created.
  LogCapture capture(12);
  EXPECT_EQ(dc.Create(300, 100, ZvRgb(0, 0, 255)), 1);
  const auto lines = capture.Lines();
  const int deselect = LineOf(lines, "CZvMemoryDC::DeleteDC: select ");
  const int deleted = LineOf(lines, "CZvMemoryDC::DeleteDC: DeleteObject for ");
  const int created = LineOf(lines, "CZvMemoryDC::Create: created ");
  ASSERT_GE(deselect, 0);
  EXPECT_GT(deleted, deselect);
  EXPECT_GT(created, deleted);
  EXPECT_EQ(dc.GetBitmap().size(), QSize(300, 100));
  EXPECT_TRUE(AllPixels(dc.GetBitmap(), qRgb(0, 0, 255)));
}

TEST(ZvMemoryDC, ZeroSizeMakesNoSurface) {
  CZvMemoryDC dc;
  EXPECT_EQ(dc.Create(0, 0, 0), 1);
  EXPECT_EQ(dc.GetSafeHdc(), nullptr);
  EXPECT_TRUE(dc.GetBitmap().isNull());
  EXPECT_EQ(dc.DeleteDC(), 0);
  CZvMemoryDC other;
  other.Create(10, 10, 0);
  // The first copy lacks a target surface, the second a source; both must be refused.
  EXPECT_EQ(dc.BitBlt(0, 0, 10, 10, other, 0, 0), 0);
  EXPECT_EQ(other.BitBlt(0, 0, 10, 10, dc, 0, 0), 0);
}

TEST(ZvMemoryDC, DestructionHandsBackTheSurfaceBeforeDeletingIt) {
  LogCapture capture(12);
  {
    // The inner scope ends the surface's life while the capture is still recording.
    CZvMemoryDC dc;
    dc.Create(20, 10, 0);
  }
  const auto lines = capture.Lines();
  const int deselect = LineOf(lines, "CZvMemoryDC::DeleteDC: select ");
  const int deleted = LineOf(lines, "CZvMemoryDC::DeleteDC: DeleteObject for ");
  const int destroyed = LineOf(lines, "CZvMemoryDC::~CZvMemoryDC");
  ASSERT_GE(deselect, 0);
  EXPECT_GT(deleted, deselect);
  EXPECT_GT(destroyed, deleted);
}

TEST(ZvMemoryDC, BitBltCopiesABlockAsItIs) {
  CZvMemoryDC source, target;
  source.Create(50, 50, ZvRgb(0, 255, 0));
  source.GetSafeHdc()->fillRect(10, 10, 5, 5, QColor(255, 63, 63));
  target.Create(50, 50, 0);
  // Source pixels 10 to 14 land on columns 20 to 24 and rows 30 to 34, so (24, 34) is the last one
  // copied, while (25, 34) and (19, 30) lie just outside.
  EXPECT_EQ(target.BitBlt(20, 30, 5, 5, source, 10, 10), 1);
  EXPECT_EQ(target.GetBitmap().pixel(20, 30) & 0xFFFFFF, qRgb(255, 63, 63) & 0xFFFFFF);
  EXPECT_EQ(target.GetBitmap().pixel(24, 34) & 0xFFFFFF, qRgb(255, 63, 63) & 0xFFFFFF);
  EXPECT_EQ(target.GetBitmap().pixel(25, 34) & 0xFFFFFF, 0u);
  EXPECT_EQ(target.GetBitmap().pixel(19, 30) & 0xFFFFFF, 0u);
  // Within one surface the block is read before it is written.
  EXPECT_EQ(source.BitBlt(12, 12, 5, 5, source, 10, 10), 1);
  // This pixel was green before the copy and receives (14, 14), the last corner of the red square.
  EXPECT_EQ(source.GetBitmap().pixel(16, 16) & 0xFFFFFF, qRgb(255, 63, 63) & 0xFFFFFF);
}

}  // namespace
