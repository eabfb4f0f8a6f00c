#include "TextOutput.h"

#include <cstdint>
#include <cstdio>

#include "format/SingleByteText.h"

namespace zv::tool {

std::string JsonText(std::string_view bytes) { return zv::format::TextToUtf8(bytes); }

std::string TerminalText(std::string_view bytes) {
  const std::string utf8 = zv::format::TextToUtf8(bytes);
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&out](unsigned code) {
    char text[8];
    snprintf(text, sizeof text, "\\x%02x", code);
    out += text;
  };
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) < 0xA0) {
      // U+0080..U+009F, the C1 controls (CSI among them), encoded as C2 80..C2 9F.
      escape(static_cast<uint8_t>(utf8[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zv::tool
