/*
 * Converts archive records to and from their fixed byte layout, and builds and parses the folder
 * and file names under which sessions and images are kept. Encode and Decode of a record must use
 * the same offsets in the same order, and each Make… function has a Parse… partner for the same
 * pattern. The text helpers at the end shorten strings to the name field of a record.
 */
#include "format/ReportFormat.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/Coding.h"
#include "format/SingleByteText.h"

namespace zv::archive {

using namespace zv::coding;

// The layout is two 4-byte floats at 0 and 4, then the name at 8, so out must have room for 8 +
// kNameFieldSize bytes.
void SensorRecord::Encode(uint8_t* out) const {
  PutF32(out + 0, value1);
  PutF32(out + 4, value2);
  PutText(out + 8, kNameFieldSize, name);
}

SensorRecord SensorRecord::Decode(const uint8_t* in) {
  SensorRecord r;
  r.value1 = GetF32(in + 0);
  r.value2 = GetF32(in + 4);
  GetText(in + 8, kNameFieldSize, r.name);
  return r;
}

void FilterRecord::Encode(uint8_t* out) const {
  PutU8(out + 0, id);
  PutText(out + 1, kNameFieldSize, name);
}

FilterRecord FilterRecord::Decode(const uint8_t* in) {
  FilterRecord r;
  r.id = GetU8(in + 0);
  GetText(in + 1, kNameFieldSize, r.name);
  return r;
}

void EventRecord::Encode(uint8_t* out) const {
  using namespace event_field;
  PutU8(out + kFlags, flags);
  PutF32(out + kX, x);
  PutF32(out + kY, y);
  PutU8(out + kImageCount, imageCount);
  // All image slots are written whatever imageCount says, which keeps the record at a fixed size.
  for (int i = 0; i < kMaxEventImages; ++i) PutI32(out + kImages + 4 * i, images[i]);
  PutU8(out + kFilterId, filterId);
  PutU16(out + kSensorId, sensorId);
  // The order is part of the stored format: the day of the week sits between month and day, as in
  // SYSTEMTIME. Decode lists its pointers in the same order.
  const uint16_t fields[8] = {time.wYear, time.wMonth, time.wDayOfWeek, time.wDay,
                              time.wHour, time.wMinute, time.wSecond, time.wMilliseconds};
  for (int i = 0; i < 8; ++i) PutU16(out + kTime + 2 * i, fields[i]);
  PutText(out + kText, kNameFieldSize, text);
}

EventRecord EventRecord::Decode(const uint8_t* in) {
  using namespace event_field;
  EventRecord r;
  r.flags = GetU8(in + kFlags);
  r.x = GetF32(in + kX);
  r.y = GetF32(in + kY);
  r.imageCount = GetU8(in + kImageCount);
  for (int i = 0; i < kMaxEventImages; ++i) r.images[i] = GetI32(in + kImages + 4 * i);
  r.filterId = GetU8(in + kFilterId);
  r.sensorId = GetU16(in + kSensorId);
  uint16_t* fields[8] = {&r.time.wYear, &r.time.wMonth, &r.time.wDayOfWeek, &r.time.wDay,
                         &r.time.wHour, &r.time.wMinute, &r.time.wSecond, &r.time.wMilliseconds};
  for (int i = 0; i < 8; ++i) *fields[i] = GetU16(in + kTime + 2 * i);
  GetText(in + kText, kNameFieldSize, r.text);
  return r;
}

// True when the stored time cannot be a real one. The month is tested before DaysInMonth is
// called, since that function uses it as an index; the day of the week is not looked at.
bool EventRecord::Damaged() const {
  const SYSTEMTIME& t = time;
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12) return true;
  return t.wDay < 1 || t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour >= 24 ||
         t.wMinute >= 60 || t.wSecond >= 60 || t.wMilliseconds >= 1000;
}

ReportStamp StampFromTime(const SYSTEMTIME& t) {
  ReportStamp s;
  // The year is kept as an offset from 2000 in one byte, so 2011 becomes 11.
  s.date.year = static_cast<uint8_t>(t.wYear - 2000);
  s.date.month = static_cast<uint8_t>(t.wMonth);
  s.date.day = static_cast<uint8_t>(t.wDay);
  s.hour = static_cast<uint8_t>(t.wHour);
  s.minute = static_cast<uint8_t>(t.wMinute);
  s.second = static_cast<uint8_t>(t.wSecond);
  return s;
}

namespace {

// snprintf returns the length it wanted without the terminator, so n equal to capacity already
// means the name was cut.
bool Fits(int n, size_t capacity) { return n >= 0 && static_cast<size_t>(n) < capacity; }

// Parses `digits` decimal digits at p; false on anything else.
bool Digits(const char* p, int digits, int* value) {
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

// Parses "<prefix>NN_NN_NN" exactly.
bool ParseTriple(const char* name, const char* prefix, int* a, int* b, int* c) {
  if (name == nullptr) return false;
  size_t p = strlen(prefix);
  // The exact length is settled first (8 characters for NN_NN_NN), which makes the fixed offsets
  // below valid.
  if (strlen(name) != p + 8 || strncmp(name, prefix, p) != 0) return false;
  const char* s = name + p;
  return Digits(s, 2, a) && s[2] == '_' && Digits(s + 3, 2, b) && s[5] == '_' &&
         Digits(s + 6, 2, c);
}

}  // namespace

bool MakeDateFolderName(char* out, size_t capacity, const ReportDate& d) {
  return Fits(snprintf(out, capacity, "DATE_%02d_%02d_%02d", d.year, d.month, d.day), capacity);
}

bool MakeSessionFolderName(char* out, size_t capacity, const ReportStamp& s) {
  return Fits(snprintf(out, capacity, "TIME_%02d_%02d_%02d", s.hour, s.minute, s.second),
              capacity);
}

// Images are grouped by thousands: number 12345 belongs in folder image00000012 as file
// image345.jpg.
bool MakeImageFolderName(char* out, size_t capacity, int imageNumber) {
  if (imageNumber < 0) return false;
  return Fits(snprintf(out, capacity, "image%08d", imageNumber / 1000), capacity);
}

bool MakeImageFileName(char* out, size_t capacity, int imageNumber) {
  if (imageNumber < 0) return false;
  return Fits(snprintf(out, capacity, "image%03d.jpg", imageNumber % 1000), capacity);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12, because it indexes the table.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ParseDateFolderName(const char* name, ReportDate* date) {
  int y, m, d;
  // The day is held against 31 for all months, not against the length of the given month. *date is
  // written only after all checks pass.
  if (!ParseTriple(name, "DATE_", &y, &m, &d) || m < 1 || m > 12 || d < 1 || d > 31) return false;
  *date = ReportDate{static_cast<uint8_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
  return true;
}

bool ParseSessionFolderName(const char* name, ReportStamp* stamp) {
  int h, m, s;
  // Second 60 is accepted here, although EventRecord::Damaged rejects it. On success only the time
  // of day is set and stamp->date keeps its value.
  if (!ParseTriple(name, "TIME_", &h, &m, &s) || h > 23 || m > 59 || s > 60) return false;
  stamp->hour = static_cast<uint8_t>(h);
  stamp->minute = static_cast<uint8_t>(m);
  stamp->second = static_cast<uint8_t>(s);
  return true;
}

bool ParseImageFolderName(const char* name, int* folderNumber) {
  // 13 is "image" plus eight digits.
  if (name == nullptr || strlen(name) != 13 || strncmp(name, "image", 5) != 0) return false;
  return Digits(name + 5, 8, folderNumber);
}

bool ParseImageFileName(const char* name, int* numberInFolder) {
  // 12 is "image", three digits and ".jpg"; the length check comes first so that name + 8 lies
  // inside the string.
  if (name == nullptr || strlen(name) != 12 || strncmp(name, "image", 5) != 0 ||
      strcmp(name + 8, ".jpg") != 0)
    return false;
  return Digits(name + 5, 3, numberInFolder);
}

namespace {

constexpr size_t kEventTextKept = 96;

// Bytes of a long event text kept before "...": at most 96, never ending inside a UTF-8
// character. The text may itself end inside a character where the formatting stopped, so its
// encoding is judged without such a broken tail.
size_t EventTextCut(std::string_view text) {
  // A UTF-8 character has at most four bytes, so a broken tail is at most three, and dropping 0 to
  // 3 bytes is enough to find valid text. If none of the four attempts is valid, the text is not
  // treated as UTF-8 and is cut at 96 bytes flat.
  for (size_t drop = 0; drop < 4 && drop < text.size(); ++drop) {
    const std::string_view whole = text.substr(0, text.size() - drop);
    if (zv::format::IsValidUtf8(whole)) return zv::format::Utf8CutLength(whole, kEventTextKept);
  }
  return kEventTextKept;
}

}  // namespace

// Copies a text that fits together with its terminator unchanged; a longer one is cut and marked
// with dots. out must hold kNameFieldSize bytes and is cleared first, so unused bytes are zero.
void CutEventText(const char* text, char* out) {
  memset(out, 0, kNameFieldSize);
  if (text == nullptr) return;
  // Looks at no more than kNameFieldSize bytes, so n reaching that size means there is no room for
  // a terminator.
  size_t n = strnlen(text, kNameFieldSize);
  if (n < kNameFieldSize) {
    memcpy(out, text, n);
  } else {
    const size_t cut = EventTextCut(std::string_view(text, n));
    memcpy(out, text, cut);
    // The cut is at most 96, so the text and dots take at most 99 bytes, and the zero from memset
    // ends them.
    memcpy(out + cut, "...", 3);
  }
}

// Unlike CutEventText, this drops the excess without dots and counts plain bytes; null gives an
// empty name.
void CutName(const char* text, char* out) {
  memset(out, 0, kNameFieldSize);
  if (text == nullptr) return;
  memcpy(out, text, strnlen(text, kNameFieldSize - 1));
}

}  // namespace zv::archive
