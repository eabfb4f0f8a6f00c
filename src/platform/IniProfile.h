// Reads and writes single keys of an INI file ("[SECTION]" headers, "KEY=value" lines, ';'
// or '#' comments). Section and key names match case-insensitively. A write keeps every
// other section, key, comment and blank line as it was and replaces the file atomically
// (AtomicFile: whole, synced, or not at all). ReadLines lists a whole file with line numbers,
// for a caller that checks every key (a configuration file).
// Stateless; concurrent writers to one file are not coordinated (the last one wins).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zv::platform {

// One line of an INI file that is neither blank, a comment nor a section header, with the
// section it is in ("" before the first header) and its number (from 1). `key` is empty when
// the line has no '=' (then `value` holds the whole line, trimmed).
struct IniLine {
  int number = 0;
  std::string section;
  std::string key;
  std::string value;
};

class IniProfile {
 public:
  // Copies the value of `key` in `section` into out (cut to capacity - 1 characters), or
  // `defaultValue` when the file, section or key is missing. Returns the copied length.
  static size_t GetString(const char* path, const char* section, const char* key,
                          const char* defaultValue, char* out, size_t capacity);

  // Sets `key` in `section` to `value`, adding the section or key where missing.
  static bool WriteString(const char* path, const char* section, const char* key,
                          const char* value);

  // Every key line of the file, in order. False, with errno saying why, when the file cannot
  // be read.
  static bool ReadLines(const char* path, std::vector<IniLine>* lines);
};

}  // namespace zv::platform
