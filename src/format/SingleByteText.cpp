/*
 * Validates UTF-8 and converts between it and Windows-1252 with plain byte arithmetic.
 * SequenceLength is the base: IsValidUtf8 walks a text with it, and the converting and cutting
 * functions ask IsValidUtf8 first, so that later steps can rely on whole sequences. One table
 * serves both directions, indexed by byte when decoding and searched by code point when encoding.
 */
#include "format/SingleByteText.h"

#include <cstdint>

namespace zv::format {
namespace {

// Code points of Windows-1252 bytes 0x80 to 0x9F; 0 where the code page defines none.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Length of the UTF-8 sequence at bytes[i], 0 when it is not well formed.
size_t SequenceLength(std::string_view bytes, size_t i) {
  // Where char is signed, 0xC3 would compare as a negative number and pass for ASCII without this
  // cast.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  // Only the second byte has a range that depends on the lead: the narrower bounds after E0 and F0
  // exclude overlong forms, after ED surrogates, and after F4 values past U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes end up here, as do C0 and C1, which could only begin overlong
    // forms.
    return 0;
  }
  // This has to come before the reads below, or a sequence cut off at the end would be read past
  // the view.
  if (i + length > bytes.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Three bytes are enough, because the caller passes a byte value or a table entry, at most 0x2122.
// For example 0xFC becomes C3 BC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t length = SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string TextToUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    uint8_t b = static_cast<uint8_t>(ch);
    char32_t c = b;
    // A zero entry leaves c equal to the byte, so 0x81 becomes U+0081.
    if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] != 0) c = kHigh[b - 0x80];
    AppendUtf8(out, c);
  }
  return out;
}

bool Utf8ToWindows1252(std::string_view utf8, std::string* out) {
  if (!IsValidUtf8(utf8)) return false;
  // Collected aside, because a later character may still fail after earlier ones were converted.
  std::string result;
  result.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t length = SequenceLength(utf8, i);
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(utf8[i + k]) & 0x3Fu; };
    char32_t c = static_cast<uint8_t>(utf8[i]);
    if (length == 2) c = ((c & 0x1Fu) << 6) | byte(1);
    if (length == 3) c = ((c & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
    if (length == 4) return false;
    // The lambda byte reads i by reference, so i may advance only after the character is decoded.
    i += length;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      result += static_cast<char>(c);
      continue;
    }
    int found = -1;
    for (int k = 0; k < 32; ++k) {
      // A zero entry matches the control of the same value, the reverse of TextToUtf8: U+0081 is
      // found at k = 1 and gives 0x81. U+0080 finds nothing, since entry 0 is the euro sign.
      if (kHigh[k] == c || (kHigh[k] == 0 && c == static_cast<char32_t>(0x80 + k))) found = k;
    }
    if (found < 0) return false;
    result += static_cast<char>(0x80 + found);
  }
  *out = std::move(result);
  return true;
}

size_t Utf8CutLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  if (!IsValidUtf8(text)) return maxBytes;
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back to the lead byte.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace zv::format
