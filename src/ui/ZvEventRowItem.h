// ZvEventRowItem: one row of the report browser's events list, holding what the row shows in
// its compact form (the event's time, picture count, source name and text bytes) and making the
// cell texts only when the view asks for them: "Time" (with the milliseconds as its tool tip),
// "V", "Source" and "Event". A day's session lists tens of thousands of rows, of which a screen
// shows a few dozen. Owned by the list control (Qt's tree widget) once appended. Window thread
// only; no lock.
#pragma once

#include <QString>
#include <QTreeWidgetItem>
#include <cstddef>

#include "format/ReportFormat.h"

class ZvEventRowItem : public QTreeWidgetItem {
 public:
  // source is the shown name of the event's source; text the event's text field.
  ZvEventRowItem(const zv::archive::EventRecord& event, const QString& source);

  QVariant data(int column, int role) const override;

  // A fixed-size text field (possibly without terminator) as text: UTF-8 as it is, other
  // bytes read as Windows-1252.
  static QString FieldText(const char* field, size_t size);

 private:
  SYSTEMTIME m_time;
  int m_pictures;
  QString m_source;  // shared with the other rows of the same source
  char m_text[zv::archive::kNameFieldSize];
};
