// A case-insensitive substring test over the single-byte texts of an archive (event texts):
// each text is taken as the tool shows it (format/SingleByteText: UTF-8 as it is, anything
// else as Windows-1252) and compared with the wanted text character by character, case folded
// (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters). A wanted text of ASCII alone,
// the common case, is looked for in the stored bytes without decoding them (no other character
// folds into ASCII). A plain value, built once per search; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zv::read {

class TextMatch {
 public:
  // wanted: UTF-8 (other bytes are read as Windows-1252 too). Empty: every text matches.
  explicit TextMatch(std::string_view wanted);

  bool Empty() const { return m_folded.empty(); }
  // Whether the text (bytes as stored, up to the first NUL) holds the wanted text.
  bool Matches(std::string_view bytes) const;

 private:
  std::u32string m_folded;  // the wanted text, case folded
  std::string m_ascii;      // the same when every character is ASCII, else empty
};

// The character a letter is compared as (its lower case); others as they are.
char32_t FoldCase(char32_t c);

}  // namespace zv::read
