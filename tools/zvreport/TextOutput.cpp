#include "TextOutput.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "JsonOutput.h"
#include "SiteArgs.h"
#include "format/SingleByteText.h"

namespace zv::tool {

std::string JsonText(std::string_view bytes) { return zv::format::TextToUtf8(bytes); }

std::string TerminalText(std::string_view bytes) {
  // Converting first means the loop sees valid UTF-8 only, where C2 always starts a two-byte
  // character.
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
    // Tabs and line breaks are escaped too, so a text stays on one line: a newline appears as
    // \x0a.
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) < 0xA0) {
      // U+0080..U+009F, the C1 controls (CSI among them), encoded as C2 80..C2 9F.
      escape(static_cast<uint8_t>(utf8[i + 1]));
      // The second byte is used up as well: C2 9B appears as \x9b alone.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string HumanBytes(long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Rounded as printed: 1023.96 KiB reads as 1.0 MiB, not 1024.0 KiB.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

namespace {

// The widths are minimums: a longer field is printed whole and pushes the rest to the right.
constexpr const char* kEventColumns = "%5s  %-23s  %-16s  %-16s  %-13s  %-10s  %s";

// The columns of the events table filled in.
std::string EventColumns(const std::string& number, const std::string& time,
                         const std::string& filter, const std::string& source,
                         const std::string& position, const std::string& pictures,
                         const std::string& text) {
  const char* const fields[] = {number.c_str(), time.c_str(),     filter.c_str(), source.c_str(),
                                position.c_str(), pictures.c_str(), text.c_str()};
  auto print = [&](char* out, size_t size) {
    return snprintf(out, size, kEventColumns, fields[0], fields[1], fields[2], fields[3],
                    fields[4], fields[5], fields[6]);
  };
  // The first print only measures the line, the second fills it; the extra byte is for the
  // terminating zero, which is dropped again below.
  std::string line(static_cast<size_t>(print(nullptr, 0)) + 1, '\0');
  print(line.data(), line.size());
  line.pop_back();
  return line;
}

}  // namespace

std::string EventHeading() {
  return EventColumns("#", "time", "filter", "source", "position", "pictures", "text");
}

std::string EventLine(const read::SessionRecords& records, const archive::EventRecord& e,
                      size_t index) {
  using namespace zv::archive;
  char position[32] = "-";
  if (e.flags & kEventHasPosition) snprintf(position, sizeof position, "%.3f,%.3f", e.x, e.y);
  std::string pictures;
  // The count comes from the record, so it is capped at the size limit of the image list before
  // indexing.
  for (int p = 0; p < std::min<int>(e.imageCount, kMaxEventImages); ++p) {
    if (!pictures.empty()) pictures += ',';
    pictures += std::to_string(e.images[p]);
  }
  std::string line = EventColumns(std::to_string(index), FormatEventTime(e.time),
                                  TerminalText(EventFilterName(records, e)),
                                  TerminalText(EventSourceName(records, e)), position,
                                  pictures.empty() ? "-" : pictures, TerminalText(e.text));
  // Added after the columns, so the mark does not shift them.
  if (e.Damaged()) line += "  [damaged]";
  return line;
}

std::string SearchHitLine(const read::SearchHit& hit) {
  const read::SearchSession& session = *hit.session;
  std::string site = TerminalText(session.site);
  if (site.size() < 16) site.append(16 - site.size(), ' ');  // as printf's %-16s pads
  return site + "  " + FormatDate(session.stamp.date) + "  " +
         FormatTime(session.stamp) + "  " + EventLine(session.names, hit.event, hit.index);
}

}  // namespace zv::tool
