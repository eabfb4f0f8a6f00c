// ZvEventListModel: the rows of the report browser's events list as a table model over the
// selected session's event records. A record is kept as read up to its text, then its text
// with a terminator (so a day of short texts takes half the memory of whole 169-byte records),
// packed into blocks that stay allocated for the next session (growing never copies what is
// kept). The shown rows are an index vector into the records: the records that the owner's
// check boxes let through, in read order. Records come a tick at a time: Add keeps a tick's
// records, Publish shows the accepted ones with one row insertion; Refilter rebuilds the shown
// rows when a check box changes. Cells are made only when the view asks for them: "Time" (with
// the milliseconds as its tool tip), "V", "Source" and "Event". Owned by value by the events
// pane and shown by its view. Window thread only; no lock.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/ReportBrowserTypes.h"

class ZvEventListModel : public QAbstractTableModel {
 public:
  // Says whether an event record is shown; it reads the record's fields before the text.
  using Accept = std::function<bool(const uint8_t* record)>;
  // The columns, by their meaning.
  enum Column { kTime = 0, kPictures = 1, kSource = 2, kText = 3 };

  // The fields of an event record that decide whether it is shown.
  struct Key {
    uint8_t flags;
    uint8_t imageCount;
    uint8_t filterId;
    uint16_t sensorId;
  };
  static Key KeyOf(const uint8_t* record);

  ZvEventListModel();
  ~ZvEventListModel() override;

  // The test applied by Add and Refilter; none shows every record.
  void SetAccept(Accept accept) { m_accept = std::move(accept); }
  // The shown names of the sensors by sensor id; events from other ids, and events not from a
  // sensor, show "System".
  void SetSourceNames(std::vector<QString> names);

  // Keeps count records; those accepted wait for Publish.
  void Add(const uint8_t* records, int count);
  // Appends the rows waiting since the last Publish in one insertion; returns the index of the
  // first, -1 when none waited.
  int Publish();
  // Shows again exactly the kept records that are accepted now (one model reset).
  void Refilter();
  // Forgets every record and row.
  void Clear();

  // The record behind a shown row as kept (every field, the text cut at its terminator), null
  // for no such row.
  const uint8_t* RecordAt(int row) const;
  int RecordCount() const { return static_cast<int>(m_records.size()); }

  // A fixed-size text field (possibly without terminator) as text: UTF-8 as it is, other
  // bytes read as Windows-1252.
  static QString FieldText(const char* field, size_t size);
  // The text of a shown cell (display role), empty for no such cell.
  QString CellText(int row, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role) override;
  bool insertColumns(int column, int count, const QModelIndex& parent) override;
  bool removeColumns(int column, int count, const QModelIndex& parent) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  static constexpr size_t kRecordSize = zv::archive::kEventRecordSize;
  static constexpr size_t kBlockBytes = 1024 * kRecordSize;
  const uint8_t* Record(int index) const { return m_records[static_cast<size_t>(index)]; }
  // Room for size bytes in the block being filled, or in the next one.
  uint8_t* Reserve(size_t size);
  bool Accepted(const uint8_t* record) const { return !m_accept || m_accept(record); }
  const QString& SourceName(const uint8_t* record) const;

  std::vector<std::unique_ptr<uint8_t[]>> m_blocks;  // the kept records, packed in read order
  size_t m_block = 0;                                // the block being filled
  size_t m_used = 0;                                 // bytes of it in use
  std::vector<const uint8_t*> m_records;             // each kept record, in read order
  std::vector<int> m_shown;        // record index of each row
  std::vector<int> m_waiting;      // accepted records not yet published
  std::vector<QString> m_sources;  // sensor id -> shown name
  QStringList m_captions;
  Accept m_accept;
};
