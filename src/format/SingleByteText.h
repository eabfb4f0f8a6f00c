// Names and texts of the archive, report.dat and the wire are single-byte strings written by
// any host: most are UTF-8 or plain ASCII, hosts on Windows write Windows-1252. These helpers
// turn such bytes into UTF-8 for display and JSON (valid UTF-8 as it is, anything else read as
// Windows-1252) and cut UTF-8 text without splitting a character. Stored bytes are never
// changed by reading them: whoever writes a name back writes the bytes it read. Pure functions,
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::format {

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The text as UTF-8: bytes that are valid UTF-8 come back unchanged, anything else is decoded
// as Windows-1252 (the five bytes it leaves undefined become the C1 controls of the same value).
std::string TextToUtf8(std::string_view bytes);

// The text as Windows-1252 bytes when every character has one, for writing back a text that was
// shown decoded from Windows-1252; false (out untouched) when a character has none.
bool Utf8ToWindows1252(std::string_view utf8, std::string* out);

// The longest prefix of text of at most maxBytes bytes that does not end inside a UTF-8
// character. Text that is not UTF-8 is cut at maxBytes.
size_t Utf8CutLength(std::string_view text, size_t maxBytes);

}  // namespace zv::format
