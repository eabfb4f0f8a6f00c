// The two picture panes on their own, each in a placeholder of a known size.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <cmath>
#include <limits>
#include <algorithm>
#include <memory>
#include <vector>

#include "support/MemorySiteProvider.h"
#include "support/QtTestApp.h"
#include "ui/ZvEventImageDlg.h"
#include "ui/ZvSubSiteDlg.h"

namespace {

using zv::test::TestPicture;

bool Near(QRgb pixel, int r, int g, int b, int tolerance = 40) {
  return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
         std::abs(qBlue(pixel) - b) <= tolerance;
}
bool Black(QRgb pixel) { return (pixel & 0xFFFFFF) == 0; }

EventHead Head(float x, float y, bool positioned = true) {
  EventHead head;
  head.flags = positioned ? 0x02 : 0x00;
  head.x = x;
  head.y = y;
  return head;
}

class ImageViews : public testing::Test {
 protected:
  void SetUp() override {
    zv::test::TestApp();
    m_placeholder = std::make_unique<QWidget>();
    m_placeholder->resize(200, 100);
    m_placeholder->show();
    // Red left half, blue right half, white top row: 4:3.
    ASSERT_TRUE(TestPicture(320, 240, 0xFF0000u, 0x0000FFu).EncodeInto(&m_jpeg));
  }
  // The pane's window as the screen shows it.
  QImage Screen(CZvPane& pane) { return pane.GetWindow()->grab().toImage(); }

  std::unique_ptr<QWidget> m_placeholder;
  CZvImageJPEG m_jpeg;
};

TEST_F(ImageViews, SiteViewFitsAFourByThreePictureIntoAWidePane) {
  CZvSubSiteDlg view;
  ASSERT_EQ(view.CreatePane(nullptr, m_placeholder.get(), nullptr), 1);
  EXPECT_EQ(view.GetWorkPicture().size(), QSize(200, 100));
  EXPECT_EQ(view.Draw(&m_jpeg), 1);
  const RECT r = view.GetPictureRect();
  EXPECT_EQ(r.left, 33);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 166);
  EXPECT_EQ(r.bottom, 100);
  const QImage& clean = view.GetCleanPicture();
  EXPECT_TRUE(Black(clean.pixel(32, 50)));
  EXPECT_TRUE(Black(clean.pixel(166, 50)));
  EXPECT_TRUE(Near(clean.pixel(50, 50), 255, 0, 0));
  EXPECT_TRUE(Near(clean.pixel(150, 50), 0, 0, 255));
  EXPECT_EQ(view.GetWorkPicture().copy(), clean.copy());

  // A tall pane: the picture takes the whole width and is centred vertically.
  m_placeholder->resize(100, 200);
  CZvSubSiteDlg tall;
  tall.CreatePane(nullptr, m_placeholder.get(), nullptr);
  tall.Draw(&m_jpeg);
  const RECT t = tall.GetPictureRect();
  EXPECT_EQ(t.left, 0);
  EXPECT_EQ(t.right, 100);
  EXPECT_EQ(t.top, 62);     // (200 - 75) / 2
  EXPECT_EQ(t.bottom, 137);  // 75 rows: trunc(100 / 1.333...)
}

TEST_F(ImageViews, SiteViewDotsAndCross) {
  CZvSubSiteDlg view;
  view.CreatePane(nullptr, m_placeholder.get(), nullptr);
  view.Draw(&m_jpeg);
  int x = 0, y = 0;
  ASSERT_TRUE(view.MapPosition(0.5f, 0.5f, &x, &y));
  EXPECT_EQ(x, 99);
  EXPECT_EQ(y, 50);

  const EventHead centre = Head(0.5f, 0.5f);
  view.DrawTarget(&centre);
  const QImage& work = view.GetWorkPicture();
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      EXPECT_EQ(work.pixel(99 + dx, 50 + dy) & 0xFFFFFF, qRgb(255, 63, 63) & 0xFFFFFF);
  EXPECT_FALSE(Near(work.pixel(97, 50), 255, 63, 63, 10));
  EXPECT_FALSE(Near(view.GetCleanPicture().pixel(99, 50), 255, 63, 63, 10));

  // Without the position bit: no dot, and as a selection it removes the cross.
  const EventHead unplaced = Head(0.25f, 0.25f, false);
  const QImage before = work.copy();
  view.DrawTarget(&unplaced);
  EXPECT_EQ(view.GetWorkPicture().copy(), before);

  const EventHead corner = Head(0.25f, 0.75f);  // (33 + 33, 75)
  view.DrawPosition(&corner);
  EXPECT_TRUE(view.IsPositionShown());
  EXPECT_EQ(view.GetPositionX(), 66);
  EXPECT_EQ(view.GetPositionY(), 75);
  EXPECT_EQ(view.DrawCross(), 1);
  QImage screen = Screen(view);
  EXPECT_TRUE(Near(screen.pixel(66, 75), 255, 255, 255, 0));
  EXPECT_TRUE(Near(screen.pixel(63, 72), 255, 255, 255, 0));
  EXPECT_TRUE(Near(screen.pixel(69, 72), 255, 255, 255, 0));
  // The cross is on the window only; the dot is on both.
  EXPECT_FALSE(Near(view.GetWorkPicture().pixel(66, 75), 255, 255, 255, 10));
  EXPECT_EQ(screen.pixel(99, 50) & 0xFFFFFF, qRgb(255, 63, 63) & 0xFFFFFF);

  view.DrawPosition(&unplaced);
  EXPECT_FALSE(view.IsPositionShown());
  EXPECT_EQ(view.DrawCross(), 0);
  screen = Screen(view);
  EXPECT_FALSE(Near(screen.pixel(66, 75), 255, 255, 255, 10));
  EXPECT_EQ(screen.pixel(99, 50) & 0xFFFFFF, qRgb(255, 63, 63) & 0xFFFFFF);

  view.DrawPosition(&corner);
  view.ClearTarget();
  EXPECT_FALSE(view.IsPositionShown());
  EXPECT_EQ(view.GetWorkPicture().copy(), view.GetCleanPicture().copy());
  screen = Screen(view);
  EXPECT_FALSE(Near(screen.pixel(99, 50), 255, 63, 63, 10));
  EXPECT_FALSE(Near(screen.pixel(66, 75), 255, 255, 255, 10));
}

// A day's session puts thousands of dots on the view, many on the same pixels: each pixel is
// drawn once, and the selected event's cross stays on top of the dots drawn after it.
TEST_F(ImageViews, SiteViewCrossStaysOverThousandsOfDotsDrawnOnce) {
  CZvSubSiteDlg view;
  view.CreatePane(nullptr, m_placeholder.get(), nullptr);
  view.Draw(&m_jpeg);
  const EventHead selected = Head(0.5f, 0.5f);  // pixel (99, 50)
  view.DrawPosition(&selected);
  std::vector<EventHead> dots;
  for (int i = 0; i < 4000; ++i)  // 20 x 20 distinct positions around the cross, 10 times each
    dots.push_back(Head((66.5f + static_cast<float>(i % 20 - 10)) / 133.0f,
                        (50.5f + static_cast<float>(i / 20 % 20 - 10)) / 100.0f));
  for (size_t at = 0; at < dots.size(); at += 387)
    view.DrawTargets(dots.data() + at, static_cast<int>(std::min<size_t>(387, dots.size() - at)));
  EXPECT_EQ(view.GetDotCount(), 400);
  view.DrawTarget(&selected);
  EXPECT_EQ(view.GetDotCount(), 400);  // the centre had its dot already

  // The window as it shows after the dots: both arms of the cross white over red dots.
  QCoreApplication::processEvents();
  const QImage screen = Screen(view);
  const QImage& work = view.GetWorkPicture();
  for (int d : {-3, -2, 0, 2, 3}) {
    EXPECT_TRUE(Near(screen.pixel(99 + d, 50 + d), 255, 255, 255, 0)) << d;
    EXPECT_TRUE(Near(screen.pixel(99 + d, 50 - d), 255, 255, 255, 0)) << d;
    EXPECT_TRUE(Near(work.pixel(99 + d, 50 + d), 255, 63, 63, 0)) << d;  // a dot under it
  }
  // Beside the arms, the dots.
  EXPECT_TRUE(Near(screen.pixel(99 + 3, 50), 255, 63, 63, 0));
}

TEST_F(ImageViews, SiteViewIgnoresPositionsThatAreNoPixels) {
  CZvSubSiteDlg view;
  view.CreatePane(nullptr, m_placeholder.get(), nullptr);
  view.Draw(&m_jpeg);
  const QImage before = view.GetWorkPicture().copy();
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    3e30f}) {
    const EventHead head = Head(bad, 0.5f);
    view.DrawTarget(&head);
    view.DrawPosition(&head);
    EXPECT_FALSE(view.IsPositionShown());
  }
  EXPECT_EQ(view.GetWorkPicture().copy(), before);
  // A position just outside the picture is drawn where it maps (clipped by the pane).
  const EventHead outside = Head(1.5f, -0.5f);
  view.DrawTarget(&outside);
  view.DrawPosition(&outside);
  EXPECT_TRUE(view.IsPositionShown());
}

TEST_F(ImageViews, SiteViewResizeAndMissingPictureLeaveItBlack) {
  CZvSubSiteDlg view;
  view.CreatePane(nullptr, m_placeholder.get(), nullptr);
  view.Draw(&m_jpeg);
  const EventHead centre = Head(0.5f, 0.5f);
  view.DrawTarget(&centre);
  view.DrawPosition(&centre);

  view.GetWindow()->resize(150, 80);
  EXPECT_EQ(view.GetWorkPicture().size(), QSize(150, 80));
  QImage black(150, 80, QImage::Format_RGB32);
  black.fill(Qt::black);
  EXPECT_EQ(view.GetWorkPicture().copy(), black);
  EXPECT_EQ(view.GetCleanPicture().copy(), black);
  EXPECT_TRUE(Black(view.GetWorkPicture().pixel(75, 40)));
  EXPECT_FALSE(view.IsPositionShown());
  RECT r = view.GetPictureRect();
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(r.bottom - r.top, 80);

  view.Draw(&m_jpeg);
  view.Draw(nullptr);
  EXPECT_TRUE(Black(view.GetWorkPicture().pixel(75, 40)));
  r = view.GetPictureRect();
  EXPECT_EQ(r.right, 150);

  CZvImageJPEG broken;  // nothing to decode
  view.Draw(&broken);
  EXPECT_TRUE(Black(view.GetWorkPicture().pixel(75, 40)));
  r = view.GetPictureRect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, 80);
}

TEST_F(ImageViews, PictureViewStretchesOverTheWholePane) {
  CZvEventImageDlg view;
  ASSERT_EQ(view.CreatePane(nullptr, m_placeholder.get(), nullptr), 1);
  EXPECT_TRUE(Black(view.GetPicture().pixel(100, 50)));
  EXPECT_EQ(view.SetPicture(&m_jpeg), 1);
  const QImage& picture = view.GetPicture();
  EXPECT_TRUE(Near(picture.pixel(0, 50), 255, 0, 0));
  EXPECT_TRUE(Near(picture.pixel(199, 50), 0, 0, 255));
  EXPECT_TRUE(Near(picture.pixel(199, 99), 0, 0, 255));
  EXPECT_TRUE(Near(Screen(view).pixel(5, 50), 255, 0, 0));

  CZvImageJPEG broken;
  view.SetPicture(&broken);  // keeps what it shows
  EXPECT_TRUE(Near(view.GetPicture().pixel(0, 50), 255, 0, 0));
  view.SetPicture(nullptr);
  EXPECT_TRUE(Black(view.GetPicture().pixel(0, 50)));
  EXPECT_TRUE(Black(Screen(view).pixel(5, 50)));
}

}  // namespace
