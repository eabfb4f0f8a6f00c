/*
 * Pins down the archive's byte layout, naming scheme, text cutting and damage rule against literal
 * expected values. An event record is encoded into a raw buffer, checked at fixed offsets and then
 * decoded, so an error made alike in encoder and decoder still shows. The name tests compare
 * builders with exact strings and feed near misses to the parsers. Tables of cases carry the
 * boundary values, and the tests share no state.
 */
#include "format/ReportFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace zv::archive;

TEST(ReportFormat, RecordSizesAndLittleEndianLayout) {
  EventRecord e;
  e.flags = kEventFromSensor | kEventHasPosition;
  e.x = 0.5f;  // 0x3F000000
  e.y = 1.0f;  // 0x3F800000
  e.imageCount = 2;
  e.images[0] = 1000;
  e.images[1] = 0x01020304;
  e.filterId = 7;
  e.sensorId = 0x0102;
  e.time = SYSTEMTIME{2011, 3, 1, 14, 9, 5, 7, 42};
  snprintf(e.text, sizeof e.text, "Motion");
  // The spare byte at index 169 is a guard: its odd value would change if the encoder ran over the
  // end.
  uint8_t b[kEventRecordSize + 1];
  b[kEventRecordSize] = 0xEE;
  e.Encode(b);
  EXPECT_EQ(0xEE, b[kEventRecordSize]);  // nothing written past the record
  EXPECT_EQ(3, b[0]);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0x3F}), std::vector<uint8_t>(b + 1, b + 5));
  // y occupies offsets 5 to 8, and 1.0f is stored as 00 00 80 3F, which puts 0x80 at offset 7.
  EXPECT_EQ(0x80, b[7]);
  EXPECT_EQ(2, b[9]);
  // 1000 is 0x03E8, so its low byte E8 comes first. The second picture number starts four bytes
  // later, at offset 14, and its four different bytes reveal any wrong order.
  EXPECT_EQ((std::vector<uint8_t>{0xE8, 0x03, 0, 0, 4, 3, 2, 1}), std::vector<uint8_t>(b + 10, b + 18));
  EXPECT_EQ(7, b[50]);
  EXPECT_EQ(0x02, b[51]);
  EXPECT_EQ(0x01, b[52]);
  EXPECT_EQ(0xDB, b[53]);  // 2011 = 0x07DB
  EXPECT_EQ(0x07, b[54]);
  // Milliseconds are the eighth uint16 of the time: 53 + 7 * 2 = 67.
  EXPECT_EQ(42, b[67]);
  EXPECT_EQ(std::string("Motion"), reinterpret_cast<char*>(b + 69));

  EventRecord d = EventRecord::Decode(b);
  EXPECT_EQ(e.flags, d.flags);
  EXPECT_EQ(e.x, d.x);
  EXPECT_EQ(e.y, d.y);
  EXPECT_EQ(1000, d.images[0]);
  EXPECT_EQ(0x0102, d.sensorId);
  EXPECT_EQ(42, d.time.wMilliseconds);
  EXPECT_STREQ("Motion", d.text);

  SensorRecord s;
  s.value1 = 1.5f;
  s.value2 = -2.0f;
  // 120 characters are more than the field can hold, so this also exercises the cut to 99.
  CutName(std::string(120, 's').c_str(), s.name);
  uint8_t sb[kSensorRecordSize];
  s.Encode(sb);
  SensorRecord sd = SensorRecord::Decode(sb);
  EXPECT_EQ(1.5f, sd.value1);
  EXPECT_EQ(-2.0f, sd.value2);
  EXPECT_EQ(99u, strlen(sd.name));
  // The name follows two 4-byte floats, so it starts at offset 8. Index 107 is the last byte of
  // the record and has to stay zero as the terminator.
  EXPECT_EQ(0, sb[8 + 99]);

  FilterRecord f;
  f.id = 200;
  CutName("Intrusion", f.name);
  uint8_t fb[kFilterRecordSize];
  f.Encode(fb);
  EXPECT_EQ(200, fb[0]);
  EXPECT_STREQ("Intrusion", FilterRecord::Decode(fb).name);
}

TEST(ReportFormat, DecodingAFieldWithoutTerminatorStaysInBounds) {
  uint8_t b[kEventRecordSize];
  // With 'A' in each byte the text field holds no zero at all, so the decoder must add the
  // terminator itself and give up the hundredth character for it.
  memset(b, 'A', sizeof b);
  EventRecord d = EventRecord::Decode(b);
  EXPECT_EQ(99u, strlen(d.text));
}

TEST(ReportFormat, EventTextRule) {
  // 99 is the longest text that fits the 100-byte field with its terminator, and 100 is the first
  // length to be cut. 96 characters and three dots make 99 again.
  struct Case {
    size_t length;
    std::string expected;
  } cases[] = {{0, ""},
               {99, std::string(99, 'a')},
               {100, std::string(96, 'a') + "..."},
               {150, std::string(96, 'a') + "..."}};
  for (const Case& c : cases) {
    char out[kNameFieldSize];
    CutEventText(std::string(c.length, 'a').c_str(), out);
    EXPECT_EQ(c.expected, out) << c.length;
  }
}

// Long UTF-8 texts are cut at the last whole character within 96 bytes; other single-byte
// texts (Windows-1252) still keep 96 bytes.
TEST(ReportFormat, EventTextCutKeepsWholeCharacters) {
  const std::string u = "\xC3\xBC";          // ü, two bytes
  const std::string euro = "\xE2\x82\xAC";   // €, three bytes
  // The cases place a character across the 96-byte limit. After 95 letters the two-byte character
  // covers bytes 95 and 96, so it is dropped whole; after 94 it ends exactly at the limit and
  // stays. The euro sign after 94 letters needs 97 bytes and is dropped. The lone 0xFC makes the
  // text invalid as UTF-8, so it counts as one byte and 96 bytes are kept.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(95, 'a') + u + std::string(10, 'b'), std::string(95, 'a') + "..."},
      {std::string(94, 'a') + u + std::string(10, 'b'), std::string(94, 'a') + u + "..."},
      {std::string(94, 'a') + euro + std::string(10, 'b'), std::string(94, 'a') + "..."},
      // Formatting stopped at 100 bytes inside a character: the rest still counts as UTF-8.
      {std::string(95, 'a') + u + "bb" + euro.substr(0, 1), std::string(95, 'a') + "..."},
      {std::string(95, 'a') + "\xFC" + std::string(10, 'b'),
       std::string(95, 'a') + "\xFC" + "..."},
  };
  for (const Case& c : cases) {
    char out[kNameFieldSize];
    CutEventText(c.text.c_str(), out);
    EXPECT_EQ(c.expected, out) << c.text;
    EXPECT_LE(strlen(out), 99u);
  }
}

TEST(ReportFormat, FolderAndFileNames) {
  char name[260];
  // The third member of SYSTEMTIME is the day of the week, so 1 is the weekday and 14 the day of
  // the month.
  SYSTEMTIME t{2011, 3, 1, 14, 9, 5, 7, 0};
  ReportStamp s = StampFromTime(t);
  EXPECT_EQ(11, s.date.year);
  ASSERT_TRUE(MakeDateFolderName(name, sizeof name, s.date));
  EXPECT_STREQ("DATE_11_03_14", name);
  ASSERT_TRUE(MakeSessionFolderName(name, sizeof name, s));
  EXPECT_STREQ("TIME_09_05_07", name);

  // A picture number is split by thousands: 1234 gives folder 1234 / 1000 = 1 and file 1234 % 1000
  // = 234. The numbers 999 and 1000 lie on either side of a folder boundary.
  struct Image {
    int number;
    const char* folder;
    const char* file;
  } images[] = {{0, "image00000000", "image000.jpg"},
                {999, "image00000000", "image999.jpg"},
                {1000, "image00000001", "image000.jpg"},
                {1234, "image00000001", "image234.jpg"}};
  for (const Image& i : images) {
    ASSERT_TRUE(MakeImageFolderName(name, sizeof name, i.number));
    EXPECT_STREQ(i.folder, name);
    ASSERT_TRUE(MakeImageFileName(name, sizeof name, i.number));
    EXPECT_STREQ(i.file, name);
  }
  EXPECT_FALSE(MakeImageFileName(name, sizeof name, -1));
  // The name has 13 characters and a terminator, so a buffer of five bytes must be refused.
  EXPECT_FALSE(MakeDateFolderName(name, 5, s.date));
}

TEST(ReportFormat, ParsersAcceptOnlyTheBuiltNames) {
  ReportDate d{};
  EXPECT_TRUE(ParseDateFolderName("DATE_11_03_14", &d));
  EXPECT_EQ((ReportDate{11, 3, 14}), d);
  // Each string misses the pattern in its own way: no digits, one digit too few or too many, month
  // 13, day 0, lower case, a wrong separator, nothing at all.
  for (const char* bad : {"DATE_foo", "DATE_11_03_1", "DATE_11_03_144", "DATE_11_13_14",
                          "DATE_11_03_00", "date_11_03_14", "DATE_11-03-14", ""})
    EXPECT_FALSE(ParseDateFolderName(bad, &d)) << bad;

  ReportStamp s{};
  EXPECT_TRUE(ParseSessionFolderName("TIME_17_05_09", &s));
  EXPECT_EQ(17, s.hour);
  EXPECT_EQ(5, s.minute);
  EXPECT_EQ(9, s.second);
  // Hour 24 has the right shape but is out of range; the next name has valid values but lacks a
  // leading zero.
  EXPECT_FALSE(ParseSessionFolderName("TIME_24_00_00", &s));
  EXPECT_FALSE(ParseSessionFolderName("TIME_1_00_00", &s));

  int n = 0;
  EXPECT_TRUE(ParseImageFolderName("image00000001", &n));
  EXPECT_EQ(1, n);
  EXPECT_FALSE(ParseImageFolderName("image0000001", &n));
  // The parsed number counts within its folder, so folder 1 and file 234 together mean picture
  // 1234.
  EXPECT_TRUE(ParseImageFileName("image234.jpg", &n));
  EXPECT_EQ(234, n);
  EXPECT_FALSE(ParseImageFileName("image234.png", &n));
}

TEST(ReportFormat, EventRecordWithAnImpossibleTimeIsDamaged) {
  // Apart from the all-zero and random rows, a damaged row has a single field out of range, so a
  // failure points at one check. The random row's year 19077 is within range; its month and day
  // are what condemn it.
  struct Case {
    const char* what;
    SYSTEMTIME time;  // year, month, day of week, day, hour, minute, second, milliseconds
    bool damaged;
  };
  const Case cases[] = {
      {"a real moment", {2011, 3, 1, 14, 9, 5, 7, 42}, false},
      {"the last moment of a leap year", {2024, 12, 0, 31, 23, 59, 59, 999}, false},
      {"29 February of a leap year", {2024, 2, 4, 29, 0, 0, 0, 0}, false},
      {"the range's first and last years", {1601, 1, 0, 1, 0, 0, 0, 0}, false},
      {"", {30827, 12, 0, 31, 0, 0, 0, 0}, false},
      {"any day of the week", {2011, 3, 9, 14, 9, 5, 7, 42}, false},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"month 0", {2011, 0, 1, 14, 9, 5, 7, 42}, true},
      {"month 13", {2011, 13, 1, 14, 9, 5, 7, 42}, true},
      {"day 0", {2011, 3, 1, 0, 9, 5, 7, 42}, true},
      {"31 April", {2011, 4, 1, 31, 9, 5, 7, 42}, true},
      {"29 February of a common year", {2023, 2, 1, 29, 9, 5, 7, 42}, true},
      {"hour 24", {2011, 3, 1, 14, 24, 0, 0, 0}, true},
      {"minute 60", {2011, 3, 1, 14, 9, 60, 7, 42}, true},
      {"second 60", {2011, 3, 1, 14, 9, 5, 60, 42}, true},
      {"1000 milliseconds", {2011, 3, 1, 14, 9, 5, 7, 1000}, true},
      {"year 1600", {1600, 3, 1, 14, 9, 5, 7, 42}, true},
      {"year 30828", {30828, 3, 1, 14, 9, 5, 7, 42}, true},
      {"random bytes", {19077, 45414, 7, 21896, 9, 5, 7, 42}, true},
  };
  for (const Case& c : cases) {
    EventRecord e;
    e.time = c.time;
    EXPECT_EQ(c.damaged, e.Damaged()) << c.what << " " << c.time.wYear;
  }
  // The table sets the time directly, while this goes through Decode, as a record read from a hole
  // in a file would.
  uint8_t zero[kEventRecordSize] = {};
  EXPECT_TRUE(EventRecord::Decode(zero).Damaged());
}
