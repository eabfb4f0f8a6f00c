#include "read/TextMatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "format/SingleByteText.h"

namespace zv::read {
namespace {

// Valid UTF-8 (as TextToUtf8 gives it) as case-folded characters.
std::u32string Folded(std::string_view bytes) {
  const std::string utf8 = zv::format::TextToUtf8(bytes);
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
      code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    out.push_back(FoldCase(code));
    i += n;
  }
  return out;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether bytes hold `wanted` (ASCII, lower case, not empty), ASCII letters compared in any
// case. Bytes beyond ASCII never equal one of wanted's, so the raw bytes answer as their
// decoded text would: no character beyond ASCII folds into one.
bool HoldsAscii(std::string_view bytes, const std::string& wanted) {
  if (wanted.size() > bytes.size()) return false;
  const char lower = wanted[0];
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - ('a' - 'A')) : lower;
  const char* at = bytes.data();
  const char* const last = bytes.data() + (bytes.size() - wanted.size());  // the last start
  while (at <= last) {
    // The next place of the first character, in either case (memchr: many bytes a step).
    const size_t span = static_cast<size_t>(last - at) + 1;
    const auto* found = static_cast<const char*>(memchr(at, lower, span));
    if (upper != lower) {
      const size_t before = found ? static_cast<size_t>(found - at) : span;
      if (const auto* other = static_cast<const char*>(memchr(at, upper, before))) found = other;
    }
    if (found == nullptr) return false;
    size_t k = 1;
    while (k < wanted.size() && AsciiLower(found[k]) == wanted[k]) ++k;
    if (k == wanted.size()) return true;
    at = found + 1;
  }
  return false;
}

}  // namespace

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // À..Þ but ×
  if (c == 0x178) return 0xFF;                               // Ÿ
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs capital and small letters: even-odd up to ı and from Ŋ to ŷ,
    // odd-even from Ĺ to ň and from Ź to ž (ĸ and ŉ stand alone).
    const bool evenFirst = c <= 0x137 || (c >= 0x14A && c <= 0x177);
    const bool oddFirst = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (evenFirst && c % 2 == 0) return c + 1;
    if (oddFirst && c % 2 == 1) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek capitals
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                 // Cyrillic А..Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                 // Cyrillic Ѐ..Џ
  return c;
}

TextMatch::TextMatch(std::string_view wanted) : m_folded(Folded(wanted)) {
  if (std::all_of(m_folded.begin(), m_folded.end(), [](char32_t c) { return c < 0x80; }))
    m_ascii.assign(m_folded.begin(), m_folded.end());
}

bool TextMatch::Matches(std::string_view bytes) const {
  if (m_folded.empty()) return true;
  bytes = bytes.substr(0, bytes.find('\0'));
  if (!m_ascii.empty()) return HoldsAscii(bytes, m_ascii);
  // A wanted character beyond ASCII: only a text with such bytes can hold it.
  const auto ascii = [](char c) { return static_cast<uint8_t>(c) < 0x80; };
  if (std::all_of(bytes.begin(), bytes.end(), ascii)) return false;
  return Folded(bytes).find(m_folded) != std::u32string::npos;
}

}  // namespace zv::read
