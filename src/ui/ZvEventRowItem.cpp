/*
 * A tree row that keeps an event's time, picture count, source name and text field as members and
 * formats a cell's text only when data is asked for it. The constructor copies the text bytes, so
 * the row does not need the record's text afterwards.
 */
#include "ui/ZvEventRowItem.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/SingleByteText.h"

ZvEventRowItem::ZvEventRowItem(const zv::archive::EventRecord& event, const QString& source)
    : m_time(event.time), m_pictures(event.imageCount), m_source(source) {
  memcpy(m_text, event.text, sizeof m_text);
}

QString ZvEventRowItem::FieldText(const char* field, size_t size) {
  return QString::fromStdString(
      zv::format::TextToUtf8(std::string_view(field, strnlen(field, size))));
}

QVariant ZvEventRowItem::data(int column, int role) const {
  // A text set on the row afterwards takes precedence.
  const QVariant stored = QTreeWidgetItem::data(column, role);
  if (stored.isValid()) return stored;
  const SYSTEMTIME& t = m_time;
  if (role == Qt::ToolTipRole && column == 0) {
    char exact[64];
    snprintf(exact, sizeof exact, "%04d/%02d/%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return QString::fromLatin1(exact);
  }
  // Without this test a request for a font, colour or icon would be answered with the cell's text.
  if (role != Qt::DisplayRole && role != Qt::EditRole) return stored;
  switch (column) {
    case 0: {
      char time[48];
      snprintf(time, sizeof time, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
               t.wHour, t.wMinute, t.wSecond);
      return QString::fromLatin1(time);
    }
    case 1:
      return m_pictures ? QString::number(m_pictures) : QString();
    case 2:
      return m_source;
    case 3:
      // The field may lack a terminator; FieldText looks no further than the size given.
      return FieldText(m_text, sizeof m_text);
    default:
      return stored;
  }
}
