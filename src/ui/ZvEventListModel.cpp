/*
 * Turns raw event records into table rows. Add packs each record into a block and lists it in
 * m_records; if the check accepts it, its index waits in m_waiting until Publish moves it to
 * m_shown under one insertion. Refilter rebuilds m_shown from the kept records, so a changed check
 * needs no second read. CellText goes from a row through m_shown to the record's bytes and formats
 * them on demand. Columns exist only as captions, so the table has none until insertColumns is
 * called.
 */
#include "ui/ZvEventListModel.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/SingleByteText.h"
#include "foundation/Coding.h"

namespace {

namespace field = zv::archive::event_field;

SYSTEMTIME TimeOf(const uint8_t* record) {
  using zv::coding::GetU16;
  // Eight 16-bit numbers in SYSTEMTIME's own order, in which the day of the week sits between
  // month and day.
  const uint8_t* t = record + field::kTime;
  return SYSTEMTIME{GetU16(t),      GetU16(t + 2),  GetU16(t + 4),  GetU16(t + 6),
                    GetU16(t + 8),  GetU16(t + 10), GetU16(t + 12), GetU16(t + 14)};
}

}  // namespace

ZvEventListModel::Key ZvEventListModel::KeyOf(const uint8_t* record) {
  return Key{record[field::kFlags], record[field::kImageCount], record[field::kFilterId],
             zv::coding::GetU16(record + field::kSensorId)};
}

ZvEventListModel::ZvEventListModel() = default;
ZvEventListModel::~ZvEventListModel() = default;

QString ZvEventListModel::FieldText(const char* field, size_t size) {
  return QString::fromStdString(
      zv::format::TextToUtf8(std::string_view(field, strnlen(field, size))));
}

void ZvEventListModel::SetSourceNames(std::vector<QString> names) {
  m_sources = std::move(names);
  if (!m_shown.empty())
    emit dataChanged(index(0, kSource), index(rowCount() - 1, kSource), {Qt::DisplayRole});
}

uint8_t* ZvEventListModel::Reserve(size_t size) {
  // A record never straddles two blocks: when the rest of a block is too small it stays unused,
  // and filling goes on in the next block, which is allocated only if Clear left none there. A
  // block has 1024 * 169 = 173056 bytes, so with 173000 used a 77-byte record starts at 0 of the
  // next one. The size must not exceed a whole block.
  if (m_block < m_blocks.size() && m_used + size > kBlockBytes) {
    ++m_block;
    m_used = 0;
  }
  if (m_block == m_blocks.size())
    m_blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes));
  uint8_t* at = m_blocks[m_block].get() + m_used;
  m_used += size;
  return at;
}

void ZvEventListModel::Add(const uint8_t* records, int count) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* record = records + static_cast<size_t>(i) * kRecordSize;
    // A text without terminator keeps all but its last byte, as the record reader does.
    const size_t text = strnlen(reinterpret_cast<const char*>(record + field::kText),
                                zv::archive::kNameFieldSize - 1);
    // Fields, text and terminator: "Event 7" takes 69 + 7 + 1 = 77 bytes, and the longest text, 99
    // bytes, takes 169, as much as a whole record.
    uint8_t* kept = Reserve(field::kText + text + 1);
    memcpy(kept, record, field::kText + text);
    kept[field::kText + text] = 0;
    // Until the push_back below, RecordCount() is the index this record is about to get; with the
    // two lines swapped it would be one too high.
    if (Accepted(kept)) m_waiting.push_back(RecordCount());
    m_records.push_back(kept);
  }
}

int ZvEventListModel::Publish() {
  // beginInsertRows takes an inclusive range: 8 waiting records after 10 shown rows are announced
  // as 10 to 17. With none waiting the range would end before it starts, hence the early return.
  if (m_waiting.empty()) return -1;
  const int first = rowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(m_waiting.size()) - 1);
  m_shown.insert(m_shown.end(), m_waiting.begin(), m_waiting.end());
  m_waiting.clear();
  endInsertRows();
  return first;
}

void ZvEventListModel::Refilter() {
  // A model reset drops the view's selection without a selectionChanged signal, so the pane's
  // notification does not run for it.
  beginResetModel();
  m_shown.clear();
  // The loop below covers the waiting records too; left here, they would be appended a second time
  // by the next Publish.
  m_waiting.clear();
  const int count = RecordCount();
  for (int i = 0; i < count; ++i)
    if (Accepted(Record(i))) m_shown.push_back(i);
  endResetModel();
}

void ZvEventListModel::Clear() {
  beginResetModel();
  m_records.clear();  // the blocks stay for the next session
  // Filling restarts at the first block, so a pointer obtained from RecordAt must not be used
  // after this: later records overwrite its bytes.
  m_block = 0;
  m_used = 0;
  m_shown.clear();
  m_waiting.clear();
  endResetModel();
}

const uint8_t* ZvEventListModel::RecordAt(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= m_shown.size()) return nullptr;
  return Record(m_shown[static_cast<size_t>(row)]);
}

const QString& ZvEventListModel::SourceName(const uint8_t* record) const {
  static const QString kSystem = QStringLiteral("System");
  if ((record[field::kFlags] & zv::archive::kEventFromSensor) == 0) return kSystem;
  const size_t sensorId = zv::coding::GetU16(record + field::kSensorId);
  return sensorId < m_sources.size() ? m_sources[sensorId] : kSystem;
}

QString ZvEventListModel::CellText(int row, int column) const {
  const uint8_t* record = RecordAt(row);
  if (record == nullptr) return QString();
  switch (column) {
    case kTime: {
      const SYSTEMTIME t = TimeOf(record);
      char time[48];
      snprintf(time, sizeof time, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
               t.wHour, t.wMinute, t.wSecond);
      return QString::fromLatin1(time);
    }
    case kPictures: {
      const int pictures = record[field::kImageCount];
      return pictures ? QString::number(pictures) : QString();
    }
    case kSource:
      return SourceName(record);
    case kText:
      // The scan stops at the terminator written by Add, at most 99 bytes in; what follows it may
      // already be the next record.
      return FieldText(reinterpret_cast<const char*>(record + field::kText),
                       zv::archive::kNameFieldSize - 1);
    default:
      return QString();
  }
}

int ZvEventListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int ZvEventListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_captions.size());
}

QVariant ZvEventListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  if (role == Qt::ToolTipRole && index.column() == kTime) {
    const uint8_t* record = RecordAt(index.row());
    if (record == nullptr) return QVariant();
    const SYSTEMTIME t = TimeOf(record);
    char exact[64];
    snprintf(exact, sizeof exact, "%04d/%02d/%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return QString::fromLatin1(exact);
  }
  if (role != Qt::DisplayRole) return QVariant();
  return CellText(index.row(), index.column());
}

QVariant ZvEventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= m_captions.size())
    return QVariant();
  if (role == Qt::DisplayRole) return m_captions[section];
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant();
}

bool ZvEventListModel::setHeaderData(int section, Qt::Orientation orientation,
                                     const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) ||
      section < 0 ||
      section >= m_captions.size())
    return false;
  m_captions[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

bool ZvEventListModel::insertColumns(int column, int count, const QModelIndex& parent) {
  // A column equal to the number of captions is allowed and appends; new captions are empty until
  // setHeaderData names them.
  if (parent.isValid() || count <= 0 || column < 0 || column > m_captions.size()) return false;
  beginInsertColumns(QModelIndex(), column, column + count - 1);
  for (int i = 0; i < count; ++i) m_captions.insert(column, QString());
  endInsertColumns();
  return true;
}

bool ZvEventListModel::removeColumns(int column, int count, const QModelIndex& parent) {
  if (parent.isValid() || count <= 0 || column < 0 || column + count > m_captions.size())
    return false;
  beginRemoveColumns(QModelIndex(), column, column + count - 1);
  m_captions.remove(column, count);
  endRemoveColumns();
  return true;
}

Qt::ItemFlags ZvEventListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
