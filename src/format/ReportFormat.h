// The on-disk archive: folder and file names, the date and session keys, and the three
// fixed-size little-endian record types with explicit encode/decode by offset. Pure values;
// no I/O here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvreport/PlatformTypes.h"

#pragma pack(push, 1)
// Names one date folder: year - 2000, month, day.
struct ReportDate {
  uint8_t year;
  uint8_t month;
  uint8_t day;
};
// Names one session folder: the date, then hour, minute, second.
struct ReportStamp {
  ReportDate date;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(ReportDate) == 3);
static_assert(sizeof(ReportStamp) == 6);

inline bool operator==(const ReportDate& a, const ReportDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}
inline bool operator==(const ReportStamp& a, const ReportStamp& b) {
  return a.date == b.date && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

namespace zv::archive {

constexpr size_t kSensorRecordSize = 108;
constexpr size_t kFilterRecordSize = 101;
constexpr size_t kEventRecordSize = 169;
constexpr size_t kNameFieldSize = 100;
constexpr int kMaxEventImages = 10;

constexpr const char* kSensorFile = "sensor.dat";
constexpr const char* kFilterFile = "filter.dat";
constexpr const char* kEventFile = "event.dat";
constexpr const char* kBackgroundFile = "background.jpg";

// The largest picture file read from an archive or a cache: a picture travels to other
// stations in one frame of the report protocol, and no frame is longer than this (the
// protocol's header checks that the two agree).
constexpr uint32_t kMaxPictureFileBytes = 1048576;

// Where the fields of an event record lie (little-endian, packed, kEventRecordSize bytes).
namespace event_field {
constexpr size_t kFlags = 0;
constexpr size_t kX = 1;           // float, fraction of the background's width
constexpr size_t kY = 5;           // float, fraction of its height
constexpr size_t kImageCount = 9;
constexpr size_t kImages = 10;     // kMaxEventImages int32 picture numbers
constexpr size_t kFilterId = 50;
constexpr size_t kSensorId = 51;   // uint16
constexpr size_t kTime = 53;       // SYSTEMTIME: eight uint16
constexpr size_t kText = 69;       // kNameFieldSize bytes, the record's last field
static_assert(kText + kNameFieldSize == kEventRecordSize);
}  // namespace event_field

// Event flag bits (offset 0 of the event record).
constexpr uint8_t kEventFromSensor = 0x01;
constexpr uint8_t kEventHasPosition = 0x02;

struct SensorRecord {
  float value1 = 0;
  float value2 = 0;
  char name[kNameFieldSize] = {};

  void Encode(uint8_t* out) const;  // kSensorRecordSize bytes
  static SensorRecord Decode(const uint8_t* in);
};

struct FilterRecord {
  uint8_t id = 0;
  char name[kNameFieldSize] = {};

  void Encode(uint8_t* out) const;  // kFilterRecordSize bytes
  static FilterRecord Decode(const uint8_t* in);
};

struct EventRecord {
  uint8_t flags = 0;
  float x = 0;
  float y = 0;
  uint8_t imageCount = 0;
  int32_t images[kMaxEventImages] = {};
  uint8_t filterId = 0;
  uint16_t sensorId = 0;
  SYSTEMTIME time = {};
  char text[kNameFieldSize] = {};

  void Encode(uint8_t* out) const;  // kEventRecordSize bytes
  static EventRecord Decode(const uint8_t* in);

  // Whether the record cannot be one a host wrote: its time is no real moment. A real one has
  // a year within SYSTEMTIME's range (1601 to 30827), a month 1 to 12, a day within that
  // month, an hour below 24, minutes and seconds below 60 and milliseconds below 1000. The
  // day of the week is not looked at (not every host sets it). An all-zero record (a hole
  // left in a sparse file) is damaged. A damaged record is still shown for what it holds.
  bool Damaged() const;
};

// The session key of a local time (year truncated to one byte as year - 2000).
ReportStamp StampFromTime(const SYSTEMTIME& time);

// Days in a month (1 to 12) of a year of the Gregorian calendar.
int DaysInMonth(int year, int month);

// Folder and file names, written into buffers of at least 260 bytes. False when they do not
// fit. Parsers accept exactly the names the builders make.
bool MakeDateFolderName(char* out, size_t capacity, const ReportDate& date);
bool MakeSessionFolderName(char* out, size_t capacity, const ReportStamp& stamp);
bool MakeImageFolderName(char* out, size_t capacity, int imageNumber);
bool MakeImageFileName(char* out, size_t capacity, int imageNumber);
bool ParseDateFolderName(const char* name, ReportDate* date);
bool ParseSessionFolderName(const char* name, ReportStamp* stamp);  // fills hour/min/sec only
bool ParseImageFolderName(const char* name, int* folderNumber);
bool ParseImageFileName(const char* name, int* numberInFolder);

// The event-text rule: a text of 99 characters or fewer is kept whole; a longer one becomes
// its first 96 characters followed by "...". out has kNameFieldSize bytes.
void CutEventText(const char* text, char* out);

// A name field (sensor, filter): at most 99 characters kept. out has kNameFieldSize bytes.
void CutName(const char* text, char* out);

}  // namespace zv::archive
