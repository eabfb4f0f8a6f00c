// The report dialog driven through its real widgets: the tree is selected, check boxes are
// toggled, the scroll bar is moved, and the dialog's own 50 ms timer does the reading while
// the test processes events until a condition holds.
#include "ui/ZvReportDlg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/MemorySiteProvider.h"
#include "support/QtTestApp.h"
#include "ui/ZvCellToolTip.h"

namespace {

using zv::archive::EventRecord;
using zv::test::MemorySession;
using zv::test::MemorySiteProvider;
using zv::test::TestPicture;
using zv::test::WaitUntil;

constexpr ReportStamp kSessionA{{11, 3, 7}, 17, 5, 9};
constexpr ReportStamp kSessionB{{11, 3, 7}, 18, 0, 0};
constexpr ReportStamp kSessionC{{11, 3, 8}, 9, 30, 0};

constexpr uint32_t kBackgroundLeft = 0x204020;
constexpr uint32_t kBackgroundRight = 0x202050;
constexpr uint32_t kPictureColours[] = {0xC00000, 0x00C000, 0x0000C0, 0xC0C000};

EventRecord Event(int second, uint8_t flags, float x, float y, std::vector<int> pictures,
                  uint8_t filterId, uint16_t sensorId, const char* text) {
  EventRecord r;
  r.flags = flags;
  r.x = x;
  r.y = y;
  r.imageCount = static_cast<uint8_t>(pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) r.images[i] = pictures[i];
  r.filterId = filterId;
  r.sensorId = sensorId;
  r.time = SYSTEMTIME{2011, 3, 1, 7, 17, 5, static_cast<uint16_t>(second), 0};
  strcpy(r.text, text);
  return r;
}

// The four events of session A, in order:
//   0: from sensor 0 ("Camera 1"), positioned at the centre, 3 pictures, filter 1
//   1: from sensor 1 ("Camera 2"), no position, no picture, filter 2
//   2: not from a sensor, positioned at (0.25, 0.75), 1 picture, filter 1
//   3: from sensor 7 (no such sensor), no position, no picture, filter 2
void FillSession(MemorySession& s, bool otherFilters = false) {
  s.AddFilter(1, "Motion");
  s.AddFilter(2, otherFilters ? "Window" : "Door");
  s.AddSensor("Camera 1", 1.5f, 2.5f);
  s.AddSensor("Camera 2", 3.5f, 4.5f);
  s.AddEvent(Event(10, 0x03, 0.5f, 0.5f, {10, 11, 12}, 1, 0, "Motion at gate"));
  s.AddEvent(Event(11, 0x01, 0, 0, {}, 2, 1, "Door opened"));
  s.AddEvent(Event(12, 0x02, 0.25f, 0.75f, {13}, 1, 0, "System check"));
  s.AddEvent(Event(13, 0x01, 0, 0, {}, 2, 7, "Unknown sensor"));
  s.background = std::make_shared<TestPicture>(320, 240, kBackgroundLeft, kBackgroundRight);
  for (int i = 0; i < 4; ++i)
    s.pictures[10 + i] = TestPicture(64, 48, kPictureColours[i], kPictureColours[i]);
}

bool Near(QRgb pixel, uint32_t rgb, int tolerance = 40) {
  return std::abs(qRed(pixel) - static_cast<int>((rgb >> 16) & 0xFF)) <= tolerance &&
         std::abs(qGreen(pixel) - static_cast<int>((rgb >> 8) & 0xFF)) <= tolerance &&
         std::abs(qBlue(pixel) - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

// A cell of a list view's model as text, in a role (the shown text by default).
QString Cell(QTreeView* list, int row, int column, int role = Qt::DisplayRole) {
  return list->model()->index(row, column).data(role).toString();
}

QStringList Row(QTreeView* list, int row) {
  QStringList texts;
  for (int c = 0; row < list->model()->rowCount() && c < list->model()->columnCount(); ++c)
    texts << Cell(list, row, c);
  return texts;
}

QStringList Children(QTreeWidget* tree, QTreeWidgetItem* parent) {
  QStringList texts;
  const int n = parent ? parent->childCount() : tree->topLevelItemCount();
  for (int i = 0; i < n; ++i)
    texts << (parent ? parent->child(i) : tree->topLevelItem(i))->text(0);
  return texts;
}

// Open handles of a client's table (numbers below 64).
int OpenHandles(CZvReportLoaderClient& client) {
  int open = 0;
  for (int h = 0; h < 64; ++h) open += client.GetHandleInfo(h) != nullptr;
  return open;
}

class ReportDlgTest : public testing::Test {
 protected:
  void SetUp() override {
    zv::test::TestApp();
    FillSession(m_local.AddSession(kSessionA));
    FillSession(m_local.AddSession(kSessionB));
    FillSession(m_local.AddSession(kSessionC), true);
    ASSERT_EQ(m_dlg.Link(&m_local), 1);
  }

  // Creates the window and waits for the tree loader to finish.
  void Open() {
    ASSERT_EQ(m_dlg.Create(nullptr), 1);
    ASSERT_NE(m_dlg.GetWindow(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg.GetTreeTaskCount() == 0; }));
  }

  QTreeWidget* Tree() { return m_dlg.GetSiteTree().GetTree(); }
  QTreeView* Events() { return m_dlg.GetEventList().GetView(); }
  int EventRows() { return Events()->model()->rowCount(); }
  QTreeWidget* Filters() { return m_dlg.GetFilterList().GetList(); }
  QTreeWidget* Sensors() { return m_dlg.GetSensorList().GetList(); }
  QScrollBar* Bar() { return m_dlg.GetImageScroll().GetScrollBar(); }
  QString Status() { return m_dlg.GetStatusBar()->currentMessage(); }

  // The node at a path of texts from the root.
  QTreeWidgetItem* Node(std::initializer_list<const char*> path) {
    QTreeWidgetItem* node = nullptr;
    for (const char* text : path) {
      QTreeWidgetItem* found = nullptr;
      const int n = node ? node->childCount() : Tree()->topLevelItemCount();
      for (int i = 0; i < n && !found; ++i) {
        QTreeWidgetItem* child = node ? node->child(i) : Tree()->topLevelItem(i);
        if (child->text(0) == text) found = child;
      }
      if (!found) return nullptr;
      node = found;
    }
    return node;
  }

  // Selects a node in the tree as a user would and waits until the session is read.
  bool SelectAndWait(QTreeWidgetItem* node, int rows) {
    if (node == nullptr) return false;
    Tree()->setCurrentItem(node);
    return WaitForRows(rows);
  }
  bool WaitForRows(int rows) {
    return WaitUntil([&] { return Status() == "Ready" && EventRows() == rows; });
  }
  void SelectRow(int row) { Events()->setCurrentIndex(Events()->model()->index(row, 0)); }
  bool PictureShows(uint32_t rgb) {
    const QImage& picture = m_dlg.GetEventImage().GetPicture();
    return !picture.isNull() && Near(picture.pixel(picture.width() / 2, picture.height() / 2), rgb);
  }
  bool PictureBlack() {
    const QImage& picture = m_dlg.GetEventImage().GetPicture();
    return (picture.pixel(picture.width() / 2, picture.height() / 2) & 0xFFFFFF) == 0;
  }
  bool DotAt(float x, float y) {
    int px = 0, py = 0;
    m_dlg.GetSubSite().MapPosition(x, y, &px, &py);
    return (m_dlg.GetSubSite().GetWorkPicture().pixel(px, py) & 0xFFFFFF) ==
           (qRgb(255, 63, 63) & 0xFFFFFF);
  }

  MemorySiteProvider m_local{"Local"};
  CZvReportDlg m_dlg;  // after the providers: unlinks before they go
};

TEST_F(ReportDlgTest, TreeShowsSitesDatesAndSessionsInTimeOrder) {
  MemorySiteProvider north("North");
  north.AddSession(ReportStamp{{12, 1, 2}, 3, 4, 5});
  ASSERT_EQ(m_local.CZvReportLoaderClient::Link(&north), 1);
  Open();
  EXPECT_EQ(m_dlg.GetWindow()->windowTitle(), "Report");
  EXPECT_EQ(Children(Tree(), nullptr), QStringList({"Local"}));
  EXPECT_EQ(Children(Tree(), Node({"Local"})),
            QStringList({"North", "2011/03/07", "2011/03/08"}));
  EXPECT_EQ(Children(Tree(), Node({"Local", "2011/03/07"})),
            QStringList({"17:05:09", "18:00:00"}));
  EXPECT_EQ(Children(Tree(), Node({"Local", "2011/03/08"})), QStringList({"09:30:00"}));
  EXPECT_EQ(Children(Tree(), Node({"Local", "North"})), QStringList({"2012/01/02"}));
  EXPECT_EQ(Children(Tree(), Node({"Local", "North", "2012/01/02"})), QStringList({"03:04:05"}));

  const SessionKey* key = m_dlg.FindSession(Node({"Local", "North", "2012/01/02", "03:04:05"}));
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->site, "Local\\North");
  EXPECT_EQ(key->stamp, (ReportStamp{{12, 1, 2}, 3, 4, 5}));
  EXPECT_EQ(m_dlg.FindSession(Node({"Local", "2011/03/07"})), nullptr);
  EXPECT_EQ(Status(), "Ready");
  // The loader has closed every handle it opened.
  EXPECT_EQ(OpenHandles(m_dlg), 0);
  m_local.CZvReportLoaderClient::Unlink(&north);
}

TEST_F(ReportDlgTest, ASlowSiteGrowsItsNodeOnLaterTicksWithoutBlocking) {
  MemorySiteProvider remote("Remote");
  remote.stallPolls = 3;
  FillSession(remote.AddSession(kSessionA));
  ASSERT_EQ(m_dlg.Link(&remote), 1);
  ASSERT_EQ(m_dlg.Create(nullptr), 1);
  // The first pass has filled what the local site had at once; the remote node waits.
  EXPECT_EQ(Children(Tree(), nullptr), QStringList({"Local", "Remote"}));
  EXPECT_EQ(Children(Tree(), Node({"Remote"})), QStringList());
  EXPECT_GT(m_dlg.GetTreeTaskCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg.GetTreeTaskCount() == 0; }));
  EXPECT_EQ(Children(Tree(), Node({"Remote", "2011/03/07"})), QStringList({"17:05:09"}));

  // Its session streams answer late too: "Loading..." with the busy cursor, then "Ready".
  Tree()->setCurrentItem(Node({"Remote", "2011/03/07", "17:05:09"}));
  ASSERT_TRUE(WaitUntil([&] { return Status() == "Loading..."; }));
  EXPECT_EQ(m_dlg.GetWindow()->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(Tree()->viewport()->cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(WaitForRows(4));
  EXPECT_EQ(m_dlg.GetWindow()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(Events()->viewport()->cursor().shape(), Qt::ArrowCursor);

  // A picture that is still coming blanks the view, then shows.
  SelectRow(0);
  EXPECT_EQ(m_dlg.GetPending(CZvReportDlg::kPicture), 1);
  EXPECT_TRUE(PictureBlack());
  ASSERT_TRUE(WaitUntil([&] { return PictureShows(kPictureColours[0]); }));
  m_dlg.DestroyWindow();
  m_dlg.Unlink(&remote);
}

TEST_F(ReportDlgTest, SelectingASessionFillsTheListsAndTheSiteView) {
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  EXPECT_STREQ(m_dlg.GetSession().site, "Local");
  EXPECT_EQ(m_dlg.GetSession().stamp, kSessionA);

  QAbstractItemModel* events = Events()->model();
  EXPECT_EQ(events->headerData(0, Qt::Horizontal).toString(), "Time");
  EXPECT_EQ(events->headerData(1, Qt::Horizontal).toString(), "V");
  EXPECT_EQ(events->headerData(2, Qt::Horizontal).toString(), "Source");
  EXPECT_EQ(events->headerData(3, Qt::Horizontal).toString(), "Event");
  EXPECT_EQ(events->columnCount(), 4);
  EXPECT_TRUE(Events()->uniformRowHeights());
  EXPECT_EQ(Events()->columnWidth(0), 180);
  EXPECT_EQ(Events()->columnWidth(1), 20);
  EXPECT_EQ(Events()->columnWidth(2), 60);
  EXPECT_EQ(Row(Events(), 0),
            QStringList({"2011/03/07 17:05:10", "3", "Camera 1", "Motion at gate"}));
  EXPECT_EQ(Row(Events(), 1), QStringList({"2011/03/07 17:05:11", "", "Camera 2", "Door opened"}));
  EXPECT_EQ(Row(Events(), 2), QStringList({"2011/03/07 17:05:12", "1", "System", "System check"}));
  EXPECT_EQ(Row(Events(), 3), QStringList({"2011/03/07 17:05:13", "", "System", "Unknown sensor"}));

  EXPECT_EQ(Sensors()->headerItem()->text(0), "Device");
  EXPECT_EQ(Filters()->headerItem()->text(0), "Event");
  EXPECT_EQ(Children(Sensors(), nullptr), QStringList({"Camera 1", "Camera 2"}));
  EXPECT_EQ(Children(Filters(), nullptr), QStringList({"Only with video", "Motion", "Door"}));
  EXPECT_EQ(Filters()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(Filters()->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(Filters()->topLevelItem(2)->checkState(0), Qt::Checked);
  EXPECT_EQ(Sensors()->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(Sensors()->topLevelItem(1)->checkState(0), Qt::Checked);

  // The background fitted into the site view, a dot for each positioned event.
  const RECT r = m_dlg.GetSubSite().GetPictureRect();
  const QImage& work = m_dlg.GetSubSite().GetWorkPicture();
  EXPECT_TRUE(r.left > 0 || r.top > 0);
  EXPECT_TRUE(Near(work.pixel(r.left + 5, (r.top + r.bottom) / 2), kBackgroundLeft));
  EXPECT_TRUE(Near(work.pixel(r.right - 5, (r.top + r.bottom) / 2), kBackgroundRight));
  EXPECT_TRUE(DotAt(0.5f, 0.5f));
  EXPECT_TRUE(DotAt(0.25f, 0.75f));
  EXPECT_EQ(OpenHandles(m_dlg), 5);
}

TEST_F(ReportDlgTest, SelectingADateOrSiteClearsEverythingAndReadsNothing) {
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  SelectRow(0);
  ASSERT_TRUE(PictureShows(kPictureColours[0]));
  const int readsBefore = m_local.doCalls.load();
  for (QTreeWidgetItem* node : {Node({"Local", "2011/03/07"}), Node({"Local"})}) {
    Tree()->setCurrentItem(node);
    EXPECT_EQ(EventRows(), 0);
    EXPECT_EQ(Filters()->topLevelItemCount(), 0);
    EXPECT_EQ(Sensors()->topLevelItemCount(), 0);
    EXPECT_FALSE(Bar()->isEnabled());
    EXPECT_TRUE(PictureBlack());
    const QImage& work = m_dlg.GetSubSite().GetWorkPicture();
    EXPECT_EQ(work.pixel(work.width() / 2, work.height() / 2) & 0xFFFFFF, 0u);
    for (int stream = 0; stream < 5; ++stream) {
      EXPECT_EQ(m_dlg.GetPending(stream), 0);
      EXPECT_EQ(m_dlg.GetSessionHandle(stream), -1);
    }
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Ready"; }));
  }
  EXPECT_EQ(m_local.doCalls.load(), readsBefore);
  EXPECT_EQ(OpenHandles(m_dlg), 0);
}

TEST_F(ReportDlgTest, UncheckingAFilterOrSensorListsTheEventsWithoutIt) {
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));

  // Filter "Door" (id 2) off: events 1 and 3 go at once, from the events already read.
  const int readsBefore = m_local.eventReads.load();
  Filters()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(m_dlg.GetFilterCheck(2), 0);
  EXPECT_EQ(EventRows(), 2);
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_EQ(Row(Events(), 0)[3], "Motion at gate");
  EXPECT_EQ(Row(Events(), 1)[3], "System check");
  Filters()->topLevelItem(2)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(WaitForRows(4));
  EXPECT_EQ(m_local.eventReads.load(), readsBefore);

  // Sensor "Camera 1" (id 0) off: event 0 goes and its dot with it; event 2 is not from a
  // sensor and stays, as does event 3 whose sensor was never listed.
  Sensors()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(m_dlg.GetSensorCheck(0), 0);
  ASSERT_TRUE(WaitForRows(3));
  EXPECT_EQ(Row(Events(), 0)[3], "Door opened");
  EXPECT_EQ(Row(Events(), 1)[3], "System check");
  EXPECT_EQ(Row(Events(), 2)[3], "Unknown sensor");
  EXPECT_FALSE(DotAt(0.5f, 0.5f));
  EXPECT_TRUE(DotAt(0.25f, 0.75f));
}

TEST_F(ReportDlgTest, OnlyWithVideoHidesEventsWithoutPictures) {
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  Filters()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(m_dlg.GetFilterCheck(VIDEO_FILTER_ID), 1);
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_EQ(Row(Events(), 0)[1], "3");
  EXPECT_EQ(Row(Events(), 1)[1], "1");
}

TEST_F(ReportDlgTest, ChecksCarryOverToASessionWithTheSameListsOnly) {
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  Filters()->topLevelItem(0)->setCheckState(0, Qt::Checked);  // only with video
  Sensors()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  ASSERT_TRUE(WaitForRows(2));

  // Session B lists the same filters and sensors: the choices stay.
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "18:00:00"}), 2));
  EXPECT_EQ(Filters()->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(Sensors()->topLevelItem(1)->checkState(0), Qt::Unchecked);

  // Session C has another filter set: every filter checked again, "Only with video" off;
  // its sensors are the same and keep their choice.
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/08", "09:30:00"}), 3));
  EXPECT_EQ(Children(Filters(), nullptr), QStringList({"Only with video", "Motion", "Window"}));
  EXPECT_EQ(Filters()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(Filters()->topLevelItem(2)->checkState(0), Qt::Checked);
  EXPECT_EQ(Sensors()->topLevelItem(1)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(m_dlg.GetFilterCheck(VIDEO_FILTER_ID), 0);
}

TEST_F(ReportDlgTest, TheScrollBarChoosesThePictureOfTheSelectedEvent) {
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  SelectRow(0);
  EXPECT_TRUE(Bar()->isEnabled());
  EXPECT_EQ(Bar()->minimum(), 0);
  EXPECT_EQ(Bar()->maximum(), 2);
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_TRUE(PictureShows(kPictureColours[0]));
  EXPECT_TRUE(m_dlg.GetSubSite().IsPositionShown());

  struct Step {
    QAbstractSlider::SliderAction action;
    int position;
  };
  const Step steps[] = {
      {QAbstractSlider::SliderSingleStepAdd, 1}, {QAbstractSlider::SliderSingleStepAdd, 2},
      {QAbstractSlider::SliderSingleStepAdd, 2}, {QAbstractSlider::SliderPageStepSub, 2},
      {QAbstractSlider::SliderToMinimum, 0},     {QAbstractSlider::SliderSingleStepSub, 0},
      {QAbstractSlider::SliderPageStepAdd, 0},   {QAbstractSlider::SliderToMaximum, 2},
  };
  for (const Step& step : steps) {
    Bar()->triggerAction(step.action);
    EXPECT_EQ(Bar()->value(), step.position) << "action " << step.action;
    EXPECT_TRUE(PictureShows(kPictureColours[step.position])) << "action " << step.action;
  }

  // An event without pictures disables the bar and blanks the view; one without position
  // removes the cross.
  SelectRow(1);
  EXPECT_FALSE(Bar()->isEnabled());
  EXPECT_TRUE(PictureBlack());
  EXPECT_FALSE(m_dlg.GetSubSite().IsPositionShown());
  SelectRow(2);
  EXPECT_TRUE(Bar()->isEnabled());
  EXPECT_EQ(Bar()->maximum(), 0);
  EXPECT_TRUE(PictureShows(kPictureColours[3]));
}

TEST_F(ReportDlgTest, AGrabOfTheBrowserShowsPictureDotsCrossAndLists) {
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  SelectRow(0);
  ASSERT_TRUE(PictureShows(kPictureColours[0]));
  QCoreApplication::processEvents();
  const QImage shot = m_dlg.GetWindow()->grab().toImage();
  ASSERT_FALSE(shot.isNull());

  const char* folder = getenv("ZV_TEST_OUTPUT");
  const QString dir = folder ? QString::fromLocal8Bit(folder) : QDir::tempPath();
  QDir().mkpath(dir);
  const QString file = dir + "/report_dialog.png";
  ASSERT_TRUE(shot.save(file, "PNG"));
  const QImage saved(file);
  ASSERT_EQ(saved.size(), shot.size());

  QSet<QRgb> colours;
  for (int y = 0; y < saved.height(); y += 3)
    for (int x = 0; x < saved.width(); x += 3) colours.insert(saved.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 20);

  // The site view as the window shows it: background, the red dot, the white cross.
  CZvSubSiteDlg& site = m_dlg.GetSubSite();
  const QPoint origin = site.GetWindow()->mapTo(m_dlg.GetWindow(), QPoint(0, 0));
  int x = 0, y = 0;
  site.MapPosition(0.25f, 0.75f, &x, &y);
  EXPECT_EQ(saved.pixel(origin.x() + x, origin.y() + y) & 0xFFFFFF,
            qRgb(255, 63, 63) & 0xFFFFFF);
  EXPECT_EQ(saved.pixel(origin.x() + site.GetPositionX() - 3, origin.y() + site.GetPositionY() - 3) &
                0xFFFFFF,
            0xFFFFFFu);
  const RECT r = site.GetPictureRect();
  EXPECT_TRUE(Near(saved.pixel(origin.x() + r.left + 4, origin.y() + r.top + 10), kBackgroundLeft));
  const QPoint picture = m_dlg.GetEventImage().GetWindow()->mapTo(m_dlg.GetWindow(), QPoint(20, 20));
  EXPECT_TRUE(Near(saved.pixel(picture), kPictureColours[0]));
}

TEST_F(ReportDlgTest, TheWindowIsPlacedAndLaidOutByTheTemplatesProportions) {
  Open();
  QDialog* window = m_dlg.GetWindow();
  const QSize screen = window->screen()->geometry().size();
  EXPECT_EQ(window->geometry(), QRect(50, 50, screen.width() - 100, screen.height() - 100));
  const int statusHeight = m_dlg.GetStatusBar()->height();
  const double width = window->width();
  const double height = window->height() - statusHeight;
  EXPECT_EQ(m_dlg.GetStatusBar()->geometry(),
            QRect(0, window->height() - statusHeight, window->width(), statusHeight));

  // Each frame keeps its place as a fraction of the template (606 x 387 dialog units).
  struct Frame {
    int id, x, y, w, h;
  };
  const Frame frames[] = {{1008, 7, 7, 94, 192},    {1002, 105, 7, 240, 180},
                          {1010, 105, 187, 240, 11}, {1003, 349, 7, 250, 250},
                          {1009, 7, 203, 338, 177},  {1011, 349, 261, 110, 119},
                          {1012, 464, 261, 135, 119}};
  for (const Frame& f : frames) {
    const QRect g = m_dlg.GetPlaceholder(f.id)->geometry();
    EXPECT_NEAR(g.left() / width, f.x / 606.0, 0.01) << f.id;
    EXPECT_NEAR((g.right() + 1) / width, (f.x + f.w) / 606.0, 0.01) << f.id;
    EXPECT_NEAR(g.top() / height, f.y / 387.0, 0.01) << f.id;
    EXPECT_NEAR((g.bottom() + 1) / height, (f.y + f.h) / 387.0, 0.01) << f.id;
  }
  // Every pane fills its frame.
  for (CZvPane* pane : std::initializer_list<CZvPane*>{
           &m_dlg.GetSiteTree(), &m_dlg.GetEventList(), &m_dlg.GetFilterList(),
           &m_dlg.GetSensorList(), &m_dlg.GetImageScroll(), &m_dlg.GetSubSite(),
           &m_dlg.GetEventImage()}) {
    ASSERT_NE(pane->GetWindow(), nullptr);
    EXPECT_EQ(pane->GetWindow()->geometry(), QRect(QPoint(0, 0), pane->GetWindow()->parentWidget()->size()));
  }
  EXPECT_EQ(Events()->size(), m_dlg.GetEventList().GetWindow()->size());
  EXPECT_EQ(m_dlg.GetSubSite().GetWorkPicture().size(), m_dlg.GetPlaceholder(1003)->size());
}

TEST_F(ReportDlgTest, WindowLifecycle) {
  // No window yet: destroying it is harmless.
  EXPECT_EQ(m_dlg.GetWindow(), nullptr);
  EXPECT_EQ(m_dlg.DestroyWindow(), 0);

  // Modeless: created, created again afresh, destroyed with its read handles.
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  EXPECT_EQ(OpenHandles(m_dlg), 5);
  Open();
  EXPECT_EQ(OpenHandles(m_dlg), 0);
  EXPECT_EQ(EventRows(), 0);
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "18:00:00"}), 4));
  EXPECT_EQ(m_dlg.DestroyWindow(), 1);
  EXPECT_EQ(m_dlg.GetWindow(), nullptr);
  EXPECT_EQ(m_dlg.GetSiteTree().GetWindow(), nullptr);
  EXPECT_EQ(OpenHandles(m_dlg), 0);
  EXPECT_EQ(OpenHandles(m_local), 0);

  // Modal: the loop runs the timer until the window is closed; the result is IDCANCEL.
  bool sawTree = false;
  QTimer::singleShot(0, [&] {
    WaitUntil([&] { return m_dlg.GetTreeTaskCount() == 0 && Node({"Local"}) != nullptr; });
    sawTree = Node({"Local", "2011/03/08", "09:30:00"}) != nullptr;
    m_dlg.GetWindow()->reject();
  });
  EXPECT_EQ(m_dlg.DoModal(nullptr), CZvReportDlg::IDCANCEL);
  EXPECT_TRUE(sawTree);
  EXPECT_EQ(m_dlg.GetWindow(), nullptr);

  // Destroying from inside the modal loop ends it.
  QTimer::singleShot(0, [&] { m_dlg.DestroyWindow(); });
  EXPECT_EQ(m_dlg.DoModal(nullptr), CZvReportDlg::IDCANCEL);
  EXPECT_EQ(m_dlg.GetWindow(), nullptr);
  EXPECT_EQ(OpenHandles(m_dlg), 0);
}

TEST_F(ReportDlgTest, ASessionWithoutBackgroundAfterOneWithShowsNoPicture) {
  constexpr ReportStamp kBare{{11, 3, 8}, 10, 0, 0};
  MemorySession& bare = m_local.AddSession(kBare);
  FillSession(bare);
  bare.background.reset();
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  const QImage& clean = m_dlg.GetSubSite().GetCleanPicture();
  ASSERT_TRUE(Near(clean.pixel(clean.width() / 2 - 5, clean.height() / 2), kBackgroundLeft));

  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/08", "10:00:00"}), 4));
  const QImage& none = m_dlg.GetSubSite().GetCleanPicture();
  for (int y = 0; y < none.height(); y += 7)
    for (int x = 0; x < none.width(); x += 7)
      ASSERT_EQ(none.pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
  const RECT r = m_dlg.GetSubSite().GetPictureRect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, none.width());
  // This session's dots, on black.
  EXPECT_TRUE(DotAt(0.5f, 0.5f));
  EXPECT_TRUE(DotAt(0.25f, 0.75f));
}

// Hosts on Windows write names and texts in Windows-1252: the browser shows the text they are.
TEST_F(ReportDlgTest, SingleByteNamesAndTextsShowAsTheTextTheyAre) {
  constexpr ReportStamp kLatin{{11, 3, 8}, 11, 0, 0};
  MemorySession& s = m_local.AddSession(kLatin);
  s.AddFilter(1, "Bewegung am Tor");
  s.AddFilter(2, "T\xFCr offen");
  s.AddSensor("Kamera S\xFC" "d");
  s.AddSensor("Kamera \xC3\xBC");  // UTF-8 stays UTF-8
  EventRecord first = Event(1, 0x01, 0, 0, {}, 2, 0, "T\xFCr ge\xF6" "ffnet");
  first.time.wMilliseconds = 250;
  s.AddEvent(first);
  s.AddEvent(Event(2, 0x01, 0, 0, {}, 1, 1, "Stra\xDF" "e \x80 5"));
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/08", "11:00:00"}), 2));
  EXPECT_EQ(Row(Events(), 0), QStringList({"2011/03/07 17:05:01", "", QStringLiteral("Kamera S\u00fcd"),
                                           QStringLiteral("T\u00fcr ge\u00f6ffnet")}));
  EXPECT_EQ(Row(Events(), 1), QStringList({"2011/03/07 17:05:02", "", QStringLiteral("Kamera \u00fc"),
                                           QStringLiteral("Stra\u00dfe \u20ac 5")}));
  EXPECT_EQ(Children(Filters(), nullptr),
            QStringList({"Only with video", "Bewegung am Tor", QStringLiteral("T\u00fcr offen")}));
  EXPECT_EQ(Children(Sensors(), nullptr),
            QStringList({QStringLiteral("Kamera S\u00fcd"), QStringLiteral("Kamera \u00fc")}));
  // The time cell's tip carries the milliseconds.
  EXPECT_EQ(Cell(Events(), 0, 0, Qt::ToolTipRole), "2011/03/07 17:05:01.250");
}

TEST_F(ReportDlgTest, CutCellsTipTheirWholeText) {
  constexpr ReportStamp kLong{{11, 3, 8}, 12, 0, 0};
  MemorySession& s = m_local.AddSession(kLong);
  s.AddFilter(1, "Motion");
  s.AddSensor("A camera with a name far too long for its column");
  s.AddEvent(Event(1, 0x01, 0, 0, {}, 1, 0, "Short"));
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/08", "12:00:00"}), 1));
  auto* tips = Events()->viewport()->findChild<ZvCellToolTip*>();
  ASSERT_NE(tips, nullptr);
  const QPoint source = Events()->visualRect(Events()->model()->index(0, 0)).topLeft() +
                        QPoint(Events()->columnViewportPosition(2) + 5, 3);
  const QPoint text = QPoint(Events()->columnViewportPosition(3) + 5, source.y());
  EXPECT_EQ(tips->TipAt(source), "A camera with a name far too long for its column");
  EXPECT_EQ(tips->TipAt(text), "");  // it fits
  EXPECT_EQ(tips->TipAt(QPoint(5, source.y())), "2011/03/07 17:05:01.000");
}

TEST_F(ReportDlgTest, TheStandaloneWindowResizesWithItsPanesHostedOnesDoNot) {
  Open();
  QDialog* hosted = m_dlg.GetWindow();
  EXPECT_EQ(hosted->minimumSize(), hosted->maximumSize());

  m_dlg.SetResizable(true);
  Open();
  QDialog* window = m_dlg.GetWindow();
  EXPECT_NE(window->minimumSize(), window->maximumSize());
  const QSize before = m_dlg.GetPlaceholder(1003)->size();
  window->resize(window->width() - 100, window->height() - 60);
  QCoreApplication::processEvents();
  const QSize after = m_dlg.GetPlaceholder(1003)->size();
  EXPECT_LT(after.width(), before.width());
  EXPECT_LT(after.height(), before.height());
  for (CZvPane* pane : std::initializer_list<CZvPane*>{
           &m_dlg.GetSiteTree(), &m_dlg.GetEventList(), &m_dlg.GetFilterList(),
           &m_dlg.GetSensorList(), &m_dlg.GetImageScroll(), &m_dlg.GetSubSite(),
           &m_dlg.GetEventImage()}) {
    EXPECT_EQ(pane->GetWindow()->geometry(),
              QRect(QPoint(0, 0), pane->GetWindow()->parentWidget()->size()));
  }
  EXPECT_EQ(m_dlg.GetSubSite().GetWorkPicture().size(), after);
  EXPECT_EQ(m_dlg.GetStatusBar()->geometry().bottom(), window->height() - 1);
  EXPECT_EQ(m_dlg.GetStatusBar()->width(), window->width());
  EXPECT_EQ(Events()->columnWidth(3), m_dlg.GetEventList().ClientWidth() - 260);
  // A session selected after the resize shows in the new size.
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/07", "17:05:09"}), 4));
  EXPECT_TRUE(DotAt(0.5f, 0.5f));
}

// A day's session: n events under filters 1, 2, 3 in turn, from sensors 0 and 1 in turn,
// each positioned; event i reads "Event i".
constexpr ReportStamp kBigSession{{11, 3, 9}, 8, 0, 0};
void FillBigSession(MemorySession& s, int n) {
  s.AddFilter(1, "Motion");
  s.AddFilter(2, "Door");
  s.AddFilter(3, "Alarm");
  s.AddSensor("Camera 1");
  s.AddSensor("Camera 2");
  s.background = std::make_shared<TestPicture>(320, 240, kBackgroundLeft, kBackgroundRight);
  for (int i = 0; i < n; ++i) {
    char text[32];
    snprintf(text, sizeof text, "Event %d", i);
    EventRecord r = Event(i % 60, 0x03, static_cast<float>(i % 97) / 97.0f,
                          static_cast<float>(i % 89) / 89.0f, {}, static_cast<uint8_t>(1 + i % 3),
                          static_cast<uint16_t>(i % 2), text);
    r.time.wMinute = static_cast<uint16_t>(i / 60 % 60);
    s.AddEvent(r);
  }
}

// The texts of column 3 of the events list, in order.
QStringList EventTexts(QTreeView* list) {
  QStringList texts;
  for (int i = 0; i < list->model()->rowCount(); ++i) texts << Cell(list, i, 3);
  return texts;
}

// The texts of the events of a big session that pass when the filter `off` is unchecked.
QStringList ExpectedTexts(int n, int off) {
  QStringList texts;
  for (int i = 0; i < n; ++i)
    if (1 + i % 3 != off) texts << QStringLiteral("Event %1").arg(i);
  return texts;
}

class ReportDlgBigSession : public ReportDlgTest {
 protected:
  static constexpr int kCount = 5000;
  void SetUp() override {
    ReportDlgTest::SetUp();
    FillBigSession(m_local.AddSession(kBigSession), kCount);
    FillBigSession(m_local.AddSession(ReportStamp{{11, 3, 9}, 9, 0, 0}), kCount);
  }
  QTreeWidgetItem* BigNode() { return Node({"Local", "2011/03/09", "08:00:00"}); }
};

TEST_F(ReportDlgBigSession, ListsEveryEventInOrderInPagesAndHonoursUncheckedFilters) {
  Open();
  const int readsBefore = m_local.eventReads.load();
  ASSERT_TRUE(SelectAndWait(BigNode(), kCount));
  EXPECT_EQ(EventTexts(Events()), ExpectedTexts(kCount, 0));
  // Read in pages of hundreds, not ten at a time.
  EXPECT_LE(m_local.eventReads.load() - readsBefore, kCount / 100);
  EXPECT_EQ(Row(Events(), 1), QStringList({"2011/03/07 17:00:01", "", "Camera 2", "Event 1"}));

  Filters()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);  // "Door", filter 2
  ASSERT_TRUE(WaitForRows(ExpectedTexts(kCount, 2).size()));
  EXPECT_EQ(EventTexts(Events()), ExpectedTexts(kCount, 2));
  // A session with the same lists keeps "Door" unchecked: it is left out as the events load.
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/09", "09:00:00"}), ExpectedTexts(kCount, 2).size()));
  EXPECT_EQ(EventTexts(Events()), ExpectedTexts(kCount, 2));
}

TEST_F(ReportDlgBigSession, ACheckChangeWhileLoadingGivesTheRightFinalList) {
  m_dlg.SetTickBudgetForTest(0);  // one page a tick: the load surely spans many ticks
  Open();
  Tree()->setCurrentItem(BigNode());
  // Input is handled between the ticks of the load: uncheck "Door" once rows are coming.
  ASSERT_TRUE(WaitUntil([&] { return EventRows() > 0; }));
  ASSERT_EQ(Status(), "Loading...");
  ASSERT_LT(EventRows(), kCount);
  Filters()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
  ASSERT_TRUE(WaitForRows(ExpectedTexts(kCount, 2).size()));
  EXPECT_EQ(EventTexts(Events()), ExpectedTexts(kCount, 2));
}

// A day's session of 20,000 events on screen: the list full, the dots everywhere and the
// selected event's cross above them. The picture goes to the test output folder.
TEST_F(ReportDlgBigSession, ADaysSessionShowsTheCrossAboveItsDots) {
  constexpr int kDay = 20000;
  FillBigSession(m_local.AddSession(ReportStamp{{11, 3, 10}, 7, 0, 0}), kDay);
  Open();
  ASSERT_TRUE(SelectAndWait(Node({"Local", "2011/03/10", "07:00:00"}), kDay));
  EXPECT_EQ(Cell(Events(), kDay - 1, 3), "Event 19999");
  SelectRow(500);
  Events()->scrollTo(Events()->model()->index(500, 0));
  QCoreApplication::processEvents();
  const QImage shot = m_dlg.GetWindow()->grab().toImage();
  const char* folder = getenv("ZV_TEST_OUTPUT");
  const QString dir = folder ? QString::fromLocal8Bit(folder) : QDir::tempPath();
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.save(dir + "/browser_20000_events.png", "PNG"));

  CZvSubSiteDlg& site = m_dlg.GetSubSite();
  ASSERT_TRUE(site.IsPositionShown());
  const QPoint centre = site.GetWindow()->mapTo(m_dlg.GetWindow(), QPoint(site.GetPositionX(), site.GetPositionY()));
  // Dots lie all around and under the cross; the window shows its arms in white.
  for (int d : {-3, -1, 0, 1, 3}) {
    EXPECT_EQ(shot.pixel(centre + QPoint(d, d)) & 0xFFFFFF, 0xFFFFFFu) << d;
    EXPECT_EQ(shot.pixel(centre + QPoint(d, -d)) & 0xFFFFFF, 0xFFFFFFu) << d;
  }
  EXPECT_LE(site.GetDotCount(), 97 * 89);  // one per distinct position, not per event
}

TEST(ReportDlgUnlinked, ShowsAnEmptyTreeAndReady) {
  zv::test::TestApp();
  CZvReportDlg dialog;
  ASSERT_EQ(dialog.Create(nullptr), 1);
  ASSERT_TRUE(WaitUntil([&] { return dialog.GetTreeTaskCount() == 0; }));
  EXPECT_EQ(dialog.GetSiteTree().GetTree()->topLevelItemCount(), 0);
  EXPECT_EQ(dialog.GetStatusBar()->currentMessage(), "Ready");
  EXPECT_EQ(dialog.GetReady(), 1);
  EXPECT_EQ(OpenHandles(dialog), 0);
}

}  // namespace
