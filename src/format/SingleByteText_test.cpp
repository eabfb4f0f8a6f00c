#include "format/SingleByteText.h"

#include <gtest/gtest.h>

using zv::format::IsValidUtf8;
using zv::format::TextToUtf8;
using zv::format::Utf8CutLength;
using zv::format::Utf8ToWindows1252;

TEST(SingleByteText, DecodesUtf8AsItIsAndAnythingElseAsWindows1252) {
  struct Case {
    std::string bytes, utf8;
  } cases[] = {
      {"Gate", "Gate"},
      {"T\xC3\xBCr", "T\xC3\xBCr"},                   // UTF-8 "Tür" stays
      {"T\xFCr", "T\xC3\xBCr"},                       // Windows-1252 "Tür"
      {"\x80 5", "\xE2\x82\xAC 5"},                   // euro sign
      {"\x81", "\xC2\x81"},                           // undefined byte: the C1 control
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},               // overlong form is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // surrogate is not UTF-8
      {"a\xE2\x82", "a\xC3\xA2\xE2\x80\x9A"},         // cut sequence is not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToUtf8(c.bytes), c.utf8) << c.bytes;
    EXPECT_TRUE(IsValidUtf8(TextToUtf8(c.bytes)));
  }
}

TEST(SingleByteText, WritesBackWindows1252OnlyWhereEveryCharacterHasAByte) {
  std::string out = "unchanged";
  ASSERT_TRUE(Utf8ToWindows1252("T\xC3\xBCr \xE2\x82\xAC", &out));
  EXPECT_EQ(out, "T\xFCr \x80");
  ASSERT_TRUE(Utf8ToWindows1252(TextToUtf8("\x81\x9F"), &out));
  EXPECT_EQ(out, "\x81\x9F");
  out = "unchanged";
  EXPECT_FALSE(Utf8ToWindows1252("\xE6\x97\xA5", &out));  // a CJK character
  EXPECT_EQ(out, "unchanged");
}

TEST(SingleByteText, CutsUtf8AtTheLastWholeCharacter) {
  EXPECT_EQ(Utf8CutLength("abc", 5), 3u);
  EXPECT_EQ(Utf8CutLength("ab\xC3\xBC", 3), 2u);        // not inside the two-byte ü
  EXPECT_EQ(Utf8CutLength("ab\xE2\x82\xAC" "d", 4), 2u);  // not inside the euro sign
  EXPECT_EQ(Utf8CutLength("ab\xE2\x82\xAC" "d", 5), 5u);
  EXPECT_EQ(Utf8CutLength("ab\xFC" "cd", 3), 3u);       // Windows-1252: any byte boundary
}
