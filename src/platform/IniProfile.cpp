/*
 * Parses INI text line by line with shared helpers that tell headers, key lines and the rest
 * apart. Lookups and edits walk the lines while tracking whether the wanted section is the current
 * one. An edit loads the whole file, changes or inserts its lines in memory and hands the joined
 * text to AtomicFile.
 */
#include "platform/IniProfile.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

namespace zv::platform {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A section header line gives its name; other lines give false.
bool SectionName(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  // Text after the first ']' is ignored: "[ NET ] ; note" gives "NET".
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// A "key=value" line gives its key and value; comments and other lines give false.
bool KeyValue(const std::string& line, std::string* key, std::string* value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

// The file's lines without their ends; none when it cannot be opened (*opened false, errno
// saying why).
std::vector<std::string> FileLines(const char* path, bool* opened = nullptr) {
  std::vector<std::string> lines;
  // The stream does not promise to set errno, so a stale value is cleared here and EIO stands in
  // when the open left none.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (opened != nullptr) *opened = in.is_open();
  if (!in.is_open() && errno == 0) errno = EIO;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (in.bad() && opened != nullptr) {
    *opened = false;
    if (errno == 0) errno = EIO;  // a failed read keeps its own reason (EISDIR for a folder)
  }
  return lines;
}

}  // namespace

size_t IniProfile::GetString(const char* path, const char* section, const char* key,
                             const char* defaultValue, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  std::string result = defaultValue ? defaultValue : "";
  if (path != nullptr && section != nullptr && key != nullptr) {
    bool inSection = false;
    std::string name, k, v;
    for (const std::string& line : FileLines(path)) {
      if (SectionName(line, &name)) {
        // A later section of the same name is searched too, and the first matching key wins.
        inSection = SameName(name, section);
      } else if (inSection && KeyValue(line, &k, &v) && SameName(k, key)) {
        result = v;
        break;
      }
    }
  }
  // One byte is kept for the terminator: "abcdef" with capacity 4 gives "abc" and returns 3.
  size_t n = std::min(result.size(), capacity - 1);
  memcpy(out, result.data(), n);
  out[n] = '\0';
  return n;
}

bool IniProfile::WriteString(const char* path, const char* section, const char* key,
                             const char* value) {
  if (path == nullptr || section == nullptr || key == nullptr || value == nullptr) return false;
  std::vector<std::string> lines = FileLines(path);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on chained operator+ at -O3.
  std::string entry = key;
  entry += '=';
  entry += value;
  bool inSection = false, done = false;
  size_t lastInSection = std::string::npos;  // index after which a new key goes
  std::string name, k, v;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (SectionName(lines[i], &name)) {
      // The first matching section has ended without the key, so the key is added there, ahead of
      // any later section of that name, where GetString meets it first.
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) lastInSection = i;
    } else if (inSection) {
      if (KeyValue(lines[i], &k, &v) && SameName(k, key)) {
        lines[i] = entry;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        // Blank lines do not move the mark, so a new key goes before the gap between sections:
        // with "[A]", "x=1", "", "[B]" the mark is 1 and the entry is inserted at index 2.
        lastInSection = i;
      }
    }
  }
  if (!done) {
    if (lastInSection != std::string::npos) {
      lines.insert(lines.begin() + static_cast<long>(lastInSection) + 1, entry);
    } else {
      std::string header = "[";
      header += section;
      header += ']';
      lines.push_back(header);
      lines.push_back(entry);
    }
  }
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return AtomicFile::WriteFile(path, text.data(), text.size());
}

bool IniProfile::ReadLines(const char* path, std::vector<IniLine>* lines) {
  bool opened = false;
  const std::vector<std::string> text = FileLines(path, &opened);
  if (!opened) return false;
  // Cleared only after a successful read, so on failure the caller's list is unchanged.
  lines->clear();
  std::string section, name;
  for (size_t i = 0; i < text.size(); ++i) {
    IniLine line;
    line.number = static_cast<int>(i + 1);
    if (SectionName(text[i], &name)) {
      section = name;
      continue;
    }
    const std::string trimmed = Trim(text[i]);
    // Skipped here because KeyValue also answers false for these, and they would be listed as
    // lines without a key.
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    line.section = section;
    // A line such as "=5" has an empty key and is listed like one without '=', with the whole line
    // as its value.
    if (!KeyValue(text[i], &line.key, &line.value) || line.key.empty()) {
      line.key.clear();
      line.value = trimmed;
    }
    lines->push_back(std::move(line));
  }
  return true;
}

}  // namespace zv::platform
