/*
 * Works the setup dialog through its own controls and checks what reaches the configuration. A
 * test opens the window on the fixture's two sites, clicks and types by control id, then calls
 * Close and compares the outcome. List rows, edits and stored sites are all turned into the same
 * string rows, so one kind of comparison serves the three. The tests use Open and Close without a
 * modal loop, except the last, where a timer acts from inside DoModal.
 */
#include "ui/ZvReportSetupDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace {

using Dlg = CZvReportSetupDlg;

// The port is kept as text so that a list cell that is no number, such as "abc", can be compared
// as it stands.
struct Row {
  std::string name, address, port;
  bool operator==(const Row&) const = default;
};

class ZvReportSetupDlg : public testing::Test {
 protected:
  // The application object of this suite, unless another one exists already.
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      // QApplication takes argc by reference and keeps using argv, so both must live as long as
      // the application object; statics do, plain locals would not.
      static int argc = 1;
      static char name[] = "zvreport_ui_unit";
      static char* argv[] = {name, nullptr};
      s_app = new QApplication(argc, argv);
    }
  }
  static void TearDownTestSuite() {
    // When another application object was found, s_app stayed null; deleting null does nothing, so
    // that object is left alone.
    delete s_app;
    s_app = nullptr;
  }
  static inline QApplication* s_app = nullptr;

  void SetUp() override {
    config.SetLocalName("Hall");
    config.SetAccessEnabled(1);
    config.SetAccessPort(4000);
    config.Add(CZvReportSiteList::MakeSite("North", "10.0.0.1", 3001));
    // 70000 does not fit 16 bits and is shown as 70000 - 65536 = 4464. A stored 70000 therefore
    // marks a configuration that was not written back, a stored 4464 one that went through OK.
    config.Add(CZvReportSiteList::MakeSite("South", "south.example", 70000));  // shows 4464
  }
  // Ends a window that a test or a failed ASSERT left open. The result would go to scratch, so
  // config is not involved. It also runs after tests that have closed the window themselves.
  void TearDown() override { dlg.Close(scratch); }

  // The casts in these helpers are unchecked: the id must belong to a control of that type, and
  // the window must be open, since GetControl gives null without one.
  QTreeWidget* List() { return static_cast<QTreeWidget*>(dlg.GetControl(Dlg::kIdSiteList)); }
  QLineEdit* Edit(int id) { return static_cast<QLineEdit*>(dlg.GetControl(id)); }
  QSpinBox* Spin(int id) { return static_cast<QSpinBox*>(dlg.GetControl(id)); }
  QCheckBox* Access() { return static_cast<QCheckBox*>(dlg.GetControl(Dlg::kIdAccessEnabled)); }
  void Click(int id) { static_cast<QPushButton*>(dlg.GetControl(id))->click(); }
  // Makes the row current and selected at once. Qt keeps these as two states, and some tests below
  // depend on the difference.
  void Select(int row) { List()->setCurrentItem(List()->topLevelItem(row)); }

  std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* it = List()->topLevelItem(i);
      rows.push_back({it->text(0).toStdString(), it->text(1).toStdString(),
                      it->text(2).toStdString()});
    }
    return rows;
  }
  // Returns a vector with a single row, so that the edits compare with the same kind of literal as
  // Rows and Sites.
  std::vector<Row> Edits() {
    return {{Edit(Dlg::kIdSiteName)->text().toStdString(),
             Edit(Dlg::kIdSiteAddress)->text().toStdString(),
             std::to_string(Spin(Dlg::kIdSitePort)->value())}};
  }
  // Reads the numbers as stored, not as shown, so a port of 70000 comes out unreduced.
  static std::vector<Row> Sites(CZvReportSiteList& list) {
    std::vector<Row> rows;
    for (int i = 0; i < list.GetCount(); ++i) {
      const ReportSite& s = list.GetAt(i);
      rows.push_back({s.name, s.address, std::to_string(s.port)});
    }
    return rows;
  }

  CZvReportSiteList config;
  CZvReportSiteList scratch;
  Dlg dlg;
};

// Checks the window as Open leaves it, before any input. The window is left open for TearDown to
// end.
TEST_F(ZvReportSetupDlg, OpensWithTheConfigurationAndTheGivenTexts) {
  EXPECT_EQ(nullptr, dlg.GetWindow());  // no window until it runs
  EXPECT_EQ(nullptr, dlg.GetControl(Dlg::kIdSiteList));
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  EXPECT_EQ(0, dlg.Open(nullptr, config));  // one window at a time

  QDialog* w = dlg.GetWindow();
  ASSERT_NE(nullptr, w);
  EXPECT_EQ("Dialog", w->windowTitle().toStdString());
  std::vector<std::string> groups, labels;
  // findChildren follows the object tree, so these comparisons fix the order of the groups and
  // labels as well as their texts.
  for (QGroupBox* g : w->findChildren<QGroupBox*>()) groups.push_back(g->title().toStdString());
  for (QLabel* l : w->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
  EXPECT_EQ((std::vector<std::string>{"Connected sites", "External access"}), groups);
  EXPECT_EQ((std::vector<std::string>{"Port", "Name"}), labels);
  const std::pair<int, const char*> buttons[] = {
      {Dlg::kIdAdd, "Add"}, {Dlg::kIdDelete, "Delete"}, {Dlg::kIdOk, "OK"}, {Dlg::kIdCancel, "Cancel"}};
  for (const auto& [id, text] : buttons) {
    EXPECT_EQ(text, static_cast<QPushButton*>(dlg.GetControl(id))->text().toStdString());
  }
  EXPECT_TRUE(static_cast<QPushButton*>(dlg.GetControl(Dlg::kIdOk))->isDefault());
  EXPECT_EQ("Enable access", Access()->text().toStdString());
  QTreeWidgetItem* header = List()->headerItem();
  EXPECT_EQ((Row{"Name", "Address", "Port"}),
            (Row{header->text(0).toStdString(), header->text(1).toStdString(),
                 header->text(2).toStdString()}));
  const int client = List()->contentsRect().width();
  // Each share is truncated by itself: a client width of 250 gives columns of 107, 110 and 35.
  EXPECT_EQ(client * 43 / 100, List()->columnWidth(0));
  EXPECT_EQ(client * 44 / 100, List()->columnWidth(1));
  EXPECT_EQ(client * 14 / 100, List()->columnWidth(2));

  EXPECT_EQ((std::vector<Row>{{"North", "10.0.0.1", "3001"}, {"South", "south.example", "4464"}}),
            Rows());
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  EXPECT_EQ(1, List()->currentIndex().row());  // the selection mark on the last row
  EXPECT_TRUE(Access()->isChecked());
  EXPECT_EQ(4000, Spin(Dlg::kIdAccessPort)->value());
  EXPECT_EQ(Spin(Dlg::kIdAccessPort), Spin(Dlg::kIdAccessPortSpin));
  EXPECT_EQ(65535, Spin(Dlg::kIdAccessPort)->maximum());
  EXPECT_EQ(65535, Spin(Dlg::kIdSitePort)->maximum());
  EXPECT_EQ("Hall", Edit(Dlg::kIdLocalName)->text().toStdString());
  EXPECT_TRUE(Spin(Dlg::kIdAccessPort)->isEnabled());
  EXPECT_TRUE(Edit(Dlg::kIdLocalName)->isEnabled());
}

// Adding rows must leave the selected row and the edits alone, and OK must store the rows in list
// order.
TEST_F(ZvReportSetupDlg, AddTwiceThenOkStoresTwoUntitledSites) {
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  Select(0);
  const std::vector<Row> editsBefore = Edits();
  Click(Dlg::kIdAdd);
  Click(Dlg::kIdAdd);
  EXPECT_EQ(4u, Rows().size());
  EXPECT_EQ((Row{"Untitled site", "localhost", "3000"}), Rows()[2]);
  EXPECT_EQ((Row{"Untitled site", "localhost", "3000"}), Rows()[3]);
  EXPECT_EQ(3, List()->currentIndex().row());  // the mark moved, the selection did not
  // value(0) gives null for an empty selection, whose index is -1; a lost selection thus fails the
  // comparison instead of reading beyond the list.
  EXPECT_EQ(0, List()->indexOfTopLevelItem(List()->selectedItems().value(0)));
  EXPECT_EQ(editsBefore, Edits());

  // Nobody touched South, yet OK stores its port as the 4464 the list showed, not as the 70000 it
  // was read with.
  Click(Dlg::kIdOk);
  EXPECT_EQ(1, dlg.Close(config));
  EXPECT_EQ(nullptr, dlg.GetWindow());
  EXPECT_EQ((std::vector<Row>{{"North", "10.0.0.1", "3001"},
                              {"South", "south.example", "4464"},
                              {"Untitled site", "localhost", "3000"},
                              {"Untitled site", "localhost", "3000"}}),
            Sites(config));
  EXPECT_STREQ("Hall", config.GetLocalName());
  EXPECT_EQ(1, config.GetAccessEnabled());
  EXPECT_EQ(4000, config.GetAccessPort());
}

TEST_F(ZvReportSetupDlg, DeleteRemovesTheSelectedRowOnly) {
  config.Add(CZvReportSiteList::MakeSite("East", "e", 1));
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  Click(Dlg::kIdDelete);  // nothing selected: nothing happens
  EXPECT_EQ(3u, Rows().size());
  // The middle of three rows goes, so a wrong index shows: removing the first or last row would
  // leave a different pair.
  Select(1);
  Click(Dlg::kIdDelete);
  EXPECT_EQ((std::vector<Row>{{"North", "10.0.0.1", "3001"}, {"East", "e", "1"}}), Rows());
  Click(Dlg::kIdOk);
  EXPECT_EQ(1, dlg.Close(config));
  EXPECT_EQ((std::vector<Row>{{"North", "10.0.0.1", "3001"}, {"East", "e", "1"}}), Sites(config));
}

// Follows changes both ways: selecting a row fills the edits, typing changes the selected row at
// once, and a changed row fills the edits again.
TEST_F(ZvReportSetupDlg, ListAndEditsKeepEachOtherInStep) {
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  // Typing with no row selected changes no row.
  Edit(Dlg::kIdSiteName)->setText("Nowhere");
  EXPECT_EQ("North", Rows()[0].name);
  EXPECT_EQ("South", Rows()[1].name);

  Select(1);
  EXPECT_EQ((std::vector<Row>{{"South", "south.example", "4464"}}), Edits());
  Select(0);
  EXPECT_EQ((std::vector<Row>{{"North", "10.0.0.1", "3001"}}), Edits());

  Edit(Dlg::kIdSiteName)->setText("West");
  Edit(Dlg::kIdSiteAddress)->setText("192.168.7.7");
  Spin(Dlg::kIdSitePort)->setValue(8080);
  EXPECT_EQ((Row{"West", "192.168.7.7", "8080"}), Rows()[0]);
  EXPECT_EQ((Row{"South", "south.example", "4464"}), Rows()[1]);
  // Writing to the row raises the list's own change signal; the edits must come through that with
  // the typed values intact.
  EXPECT_EQ((std::vector<Row>{{"West", "192.168.7.7", "8080"}}), Edits());

  // A row changed from elsewhere shows in the edits; a port text that is no number becomes 0.
  List()->topLevelItem(1)->setText(2, QStringLiteral("abc"));
  // Row 0 is still the selected one, yet the edits now show row 1: the changed item fills them,
  // whether selected or not. Its "abc" gives 0 in the spin box, and that 0 must not travel back
  // into the row.
  EXPECT_EQ((std::vector<Row>{{"South", "south.example", "0"}}), Edits());
  EXPECT_EQ("abc", Rows()[1].port);  // the row itself keeps its text until OK

  Click(Dlg::kIdOk);
  EXPECT_EQ(1, dlg.Close(config));
  // The text "abc" is turned into the number 0 here, when OK stores the rows.
  EXPECT_EQ((std::vector<Row>{{"West", "192.168.7.7", "8080"}, {"South", "south.example", "0"}}),
            Sites(config));
}

// Uses click() rather than setChecked(), so the same clicked signal is raised as by a user.
TEST_F(ZvReportSetupDlg, AccessSwitchEnablesPortAndNameAndKeepsTheirValues) {
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  Access()->click();
  EXPECT_FALSE(Access()->isChecked());
  EXPECT_FALSE(Spin(Dlg::kIdAccessPort)->isEnabled());
  EXPECT_FALSE(Edit(Dlg::kIdLocalName)->isEnabled());
  Access()->click();
  EXPECT_TRUE(Spin(Dlg::kIdAccessPort)->isEnabled());
  EXPECT_TRUE(Edit(Dlg::kIdLocalName)->isEnabled());
  Spin(Dlg::kIdAccessPort)->setValue(5000);
  Edit(Dlg::kIdLocalName)->setText("Gate");
  // Access goes off after the new values were entered. Disabling a control does not clear it, so
  // OK still stores 5000 and "Gate".
  Access()->click();

  Click(Dlg::kIdOk);
  EXPECT_EQ(1, dlg.Close(config));
  EXPECT_EQ(0, config.GetAccessEnabled());
  EXPECT_EQ(5000, config.GetAccessPort());
  EXPECT_STREQ("Gate", config.GetLocalName());

  // Opened with access off, both start disabled.
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  EXPECT_FALSE(Access()->isChecked());
  EXPECT_FALSE(Spin(Dlg::kIdAccessPort)->isEnabled());
  EXPECT_FALSE(Edit(Dlg::kIdLocalName)->isEnabled());
}

TEST_F(ZvReportSetupDlg, CancelOrClosingWithoutOkChangesNothing) {
  // Way 0 presses Cancel, way 1 accepts the window directly, and way 2 leaves it open so that
  // Close itself has to end it.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    ASSERT_EQ(1, dlg.Open(nullptr, config));
    Click(Dlg::kIdAdd);
    Select(0);
    Click(Dlg::kIdDelete);
    // After Add there were three rows; with row 0 deleted, South has moved up, so this selects
    // South and the next line renames it.
    Select(0);
    Edit(Dlg::kIdSiteName)->setText("Changed");
    Access()->click();
    Spin(Dlg::kIdAccessPort)->setValue(1);
    Edit(Dlg::kIdLocalName)->setText("Other");
    if (way == 0) Click(Dlg::kIdCancel);
    if (way == 1) dlg.GetWindow()->accept();  // accepted, but not through OK
    EXPECT_EQ(0, dlg.Close(config));
    // The unreduced 70000 shows that the configuration was left as it was, not rewritten with
    // equal-looking values.
    EXPECT_EQ((std::vector<Row>{{"North", "10.0.0.1", "3001"}, {"South", "south.example", "70000"}}),
              Sites(config));
    EXPECT_STREQ("Hall", config.GetLocalName());
    EXPECT_EQ(1, config.GetAccessEnabled());
    EXPECT_EQ(4000, config.GetAccessPort());
  }
}

TEST_F(ZvReportSetupDlg, OkCutsLongTextsTo259BytesWithoutSplittingACharacter) {
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  Select(0);
  // The first 258 bytes are "a" and the accented letter takes bytes 259 and 260. A plain cut at
  // 259 would leave half of it, so the whole letter is dropped and 258 bytes remain. The local
  // name has one-byte letters and keeps the full 259.
  const QString longName = QString(258, QLatin1Char('a')) + QStringLiteral("\u00e9z");  // é = 2 bytes
  Edit(Dlg::kIdSiteName)->setText(longName);
  Edit(Dlg::kIdLocalName)->setText(QString(300, QLatin1Char('l')));
  Click(Dlg::kIdOk);
  ASSERT_EQ(1, dlg.Close(config));
  EXPECT_EQ(std::string(258, 'a'), config.GetAt(0).name);
  EXPECT_EQ(std::string(259, 'l'), config.GetLocalName());
}

// Names written on Windows hosts are Windows-1252 bytes: they show as the text they are, and
// OK writes back the bytes it read for every field nobody touched, an edited one as typed.
TEST_F(ZvReportSetupDlg, SingleByteNamesShowAsTextAndKeepTheirBytesUnlessEdited) {
  const std::string door = "T\xFCr";            // "Tür" in Windows-1252
  // The literal is split because a hex escape takes every hex digit that follows; unsplit, the "d"
  // would become part of the escape.
  const std::string hall = "Halle S\xFC" "d";  // "Halle Süd"
  const std::string yard = "Gel\xE4nde";        // "Gelände"
  config.RemoveAll();
  config.Add(CZvReportSiteList::MakeSite(door.c_str(), "10.0.0.1", 3001));
  config.Add(CZvReportSiteList::MakeSite(yard.c_str(), "yard.example", 3002));
  config.Add(CZvReportSiteList::MakeSite("Nord \xC3\xBC", "10.0.0.3", 3003));  // UTF-8 "ü"
  config.SetLocalName(hall.c_str());
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  // Rows gives the shown text in UTF-8, so this compares what the user sees, not the bytes stored:
  // 0xFC and the pair 0xC3 0xBC both show as the same letter.
  EXPECT_EQ((std::vector<Row>{{"T\u00fcr", "10.0.0.1", "3001"},
                              {"Gel\u00e4nde", "yard.example", "3002"},
                              {"Nord \u00fc", "10.0.0.3", "3003"}}),
            Rows());
  EXPECT_EQ(QStringLiteral("Halle S\u00fcd"), Edit(Dlg::kIdLocalName)->text());

  // Row 0 only selected and its port changed: its name text is as shown, so its bytes stay.
  Select(0);
  Spin(Dlg::kIdSitePort)->setValue(3011);
  // Row 1's name edited: written as typed, in UTF-8.
  Select(1);
  Edit(Dlg::kIdSiteName)->setText(QStringLiteral("Gel\u00e4nde Ost"));
  Click(Dlg::kIdOk);
  ASSERT_EQ(1, dlg.Close(config));
  // The three outcomes side by side: Windows-1252 bytes kept although the port of that row
  // changed, an edited name now in UTF-8, and an untouched UTF-8 name kept.
  EXPECT_EQ((std::vector<Row>{{door, "10.0.0.1", "3011"},
                              {"Gel\xC3\xA4nde Ost", "yard.example", "3002"},
                              {"Nord \xC3\xBC", "10.0.0.3", "3003"}}),
            Sites(config));
  EXPECT_EQ(hall, config.GetLocalName());

  // The local name edited: as typed.
  ASSERT_EQ(1, dlg.Open(nullptr, config));
  Edit(Dlg::kIdLocalName)->setText(QStringLiteral("Halle S\u00fcd 2"));
  Click(Dlg::kIdOk);
  ASSERT_EQ(1, dlg.Close(config));
  EXPECT_EQ("Halle S\xC3\xBC" "d 2", std::string(config.GetLocalName()));
  // The site name has now been through two rounds of Open and OK and still has its single-byte
  // form.
  EXPECT_EQ(door, config.GetAt(0).name);
}

TEST_F(ZvReportSetupDlg, DoModalRunsTheWindowAndReturnsItsResult) {
  // The cases share one configuration, so their order matters: OK raises two sites to three, then
  // Cancel must drop its added row and leave those three.
  struct Case {
    const char* what;
    int button;
    int result;
    int sites;
  } cases[] = {{"OK", Dlg::kIdOk, 1, 3}, {"Cancel", Dlg::kIdCancel, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ran = false;
    // Queued before DoModal starts, it fires once the modal loop handles events. If the window is
    // not visible by then nothing is clicked, and the guard timer has to end the loop.
    QTimer::singleShot(0, [&] {
      ran = dlg.GetWindow() != nullptr && dlg.GetWindow()->isVisible();
      if (!ran) return;
      Click(Dlg::kIdAdd);
      Click(c.button);
    });
    // Should the window not close, end the modal loop so that the test fails instead of hanging.
    QTimer guard;
    // The guard is a local of the loop body, so it is destroyed with its connection at the end of
    // each case and cannot fire into the next one.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &guard, [&] {
      if (dlg.GetWindow()) dlg.GetWindow()->reject();
    });
    guard.start(10000);
    EXPECT_EQ(c.result, dlg.DoModal(nullptr, config));
    EXPECT_TRUE(ran);
    EXPECT_EQ(nullptr, dlg.GetWindow());
    EXPECT_EQ(c.sites, config.GetCount());
  }
}

}  // namespace
