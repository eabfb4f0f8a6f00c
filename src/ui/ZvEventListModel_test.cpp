// The events list's model on its own: records kept, rows shown by the check test, one row
// insertion per published tick, cells made from the raw records.
#include "ui/ZvEventListModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/ReportFormat.h"

namespace {

using zv::archive::EventRecord;

// Records of n events: event i has filter 1 + i % 3, comes from sensor i % 2 when i is even,
// has i % 4 pictures and reads "Event i".
std::vector<uint8_t> Records(int first, int n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * zv::archive::kEventRecordSize);
  for (int k = 0; k < n; ++k) {
    const int i = first + k;
    EventRecord r;
    r.flags = i % 2 == 0 ? zv::archive::kEventFromSensor : 0;
    r.imageCount = static_cast<uint8_t>(i % 4);
    r.filterId = static_cast<uint8_t>(1 + i % 3);
    r.sensorId = static_cast<uint16_t>(i / 2 % 2);
    r.time = SYSTEMTIME{2026, 12, 3, 16, 10, 20, static_cast<uint16_t>(i % 60), 7};
    snprintf(r.text, sizeof r.text, "Event %d", i);
    r.Encode(bytes.data() + static_cast<size_t>(k) * zv::archive::kEventRecordSize);
  }
  return bytes;
}

QStringList Texts(const ZvEventListModel& model) {
  QStringList texts;
  for (int row = 0; row < model.rowCount(); ++row)
    texts << model.CellText(row, ZvEventListModel::kText);
  return texts;
}

TEST(ZvEventListModel, ATickIsOneInsertionOfTheAcceptedRowsAndRefilterUsesTheKeptRecords) {
  ZvEventListModel model;
  int skipped = 2;  // the filter id left out
  model.SetAccept([&](const uint8_t* record) {
    return ZvEventListModel::KeyOf(record).filterId != skipped;
  });
  std::vector<std::pair<int, int>> inserted;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted.push_back({first, last}); });

  // Two pages in one tick: nothing shows until the tick publishes them, then all at once.
  const std::vector<uint8_t> a = Records(0, 6), b = Records(6, 6);
  model.Add(a.data(), 6);
  model.Add(b.data(), 6);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.Publish(), 0);
  EXPECT_EQ(model.Publish(), -1);  // nothing waits
  const QStringList withoutDoor = {"Event 0", "Event 2", "Event 3", "Event 5", "Event 6",
                                   "Event 8", "Event 9", "Event 11"};
  EXPECT_EQ(Texts(model), withoutDoor);
  EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 7}}));
  EXPECT_EQ(model.RecordCount(), 12);

  // Another test over the same records: exactly those it accepts, in read order.
  skipped = 1;
  model.Refilter();
  EXPECT_EQ(Texts(model), QStringList({"Event 1", "Event 2", "Event 4", "Event 5", "Event 7",
                                       "Event 8", "Event 10", "Event 11"}));
  EXPECT_EQ(model.RecordAt(8), nullptr);
  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.RecordCount(), 0);
}

TEST(ZvEventListModel, CellsShowTimePicturesSourceAndText) {
  ZvEventListModel model;
  ASSERT_TRUE(model.insertColumns(0, 4, QModelIndex()));
  model.SetSourceNames({QStringLiteral("Gate"), QStringLiteral("Yard")});
  std::vector<uint8_t> bytes = Records(0, 4);
  // Event 3's text fills its whole field without terminator: all but the last byte show.
  memset(bytes.data() + 3 * zv::archive::kEventRecordSize + 69, 'x', zv::archive::kNameFieldSize);
  model.Add(bytes.data(), 4);
  model.Publish();
  struct Case {
    int row;
    QStringList cells;
  };
  const Case cases[] = {
      {0, {"2026/12/16 10:20:00", "", "Gate", "Event 0"}},
      {1, {"2026/12/16 10:20:01", "1", "System", "Event 1"}},  // not from a sensor
      {2, {"2026/12/16 10:20:02", "2", "Yard", "Event 2"}},
      {3, {"2026/12/16 10:20:03", "3", "System", QString(99, 'x')}},
  };
  for (const Case& c : cases) {
    QStringList cells;
    for (int column = 0; column < 4; ++column)
      cells << model.index(c.row, column).data().toString();
    EXPECT_EQ(cells, c.cells) << c.row;
  }
  EXPECT_EQ(model.index(2, 0).data(Qt::ToolTipRole).toString(), "2026/12/16 10:20:02.007");
  EXPECT_FALSE(model.index(2, 1).data(Qt::ToolTipRole).isValid());
  // A sensor id without a name shows "System".
  model.SetSourceNames({QStringLiteral("Gate")});
  EXPECT_EQ(model.index(2, 2).data().toString(), "System");
}

// Texts of every length from none to a full field, over many blocks, and again with other
// lengths after Clear reuses the blocks: each row keeps its own text and fields.
TEST(ZvEventListModel, RecordsOfEveryTextLengthKeepTheirFieldsAcrossBlocks) {
  ZvEventListModel model;
  constexpr int kCount = 5000;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> bytes = Records(0, kCount);
    QStringList texts;
    for (int i = 0; i < kCount; ++i) {
      char* text = reinterpret_cast<char*>(
          bytes.data() + static_cast<size_t>(i) * zv::archive::kEventRecordSize + 69);
      const int length = (i * (1 + 6 * pass) + 50 * pass) % 101;  // 100: no terminator
      const char letter = static_cast<char>('a' + (i + pass) % 26);
      memset(text, letter, zv::archive::kNameFieldSize);
      if (length < 100) text[length] = 0;
      texts << QString(std::min(length, 99), QChar(letter));
    }
    model.Clear();
    for (int at = 0; at < kCount; at += 387)
      model.Add(bytes.data() + static_cast<size_t>(at) * zv::archive::kEventRecordSize,
                std::min(387, kCount - at));
    model.Publish();
    ASSERT_EQ(model.rowCount(), kCount);
    EXPECT_EQ(Texts(model), texts) << "pass " << pass;
    for (int row : {0, 1234, kCount - 1}) {
      const ZvEventListModel::Key key = ZvEventListModel::KeyOf(model.RecordAt(row));
      EXPECT_EQ(key.filterId, 1 + row % 3);
      EXPECT_EQ(key.imageCount, row % 4);
      EXPECT_EQ(model.CellText(row, ZvEventListModel::kTime),
                QString::asprintf("2026/12/16 10:20:%02d", row % 60));
    }
  }
}

}  // namespace
