// Reads and writes single keys of an INI file ("[SECTION]" headers, "KEY=value" lines, ';'
// or '#' comments). Section and key names match case-insensitively. A write keeps every
// other section, key, comment and blank line as it was and replaces the file atomically
// (AtomicFile: whole, synced, or not at all).
// Stateless; concurrent writers to one file are not coordinated (the last one wins).
#pragma once

#include <cstddef>

namespace zv::platform {

class IniProfile {
 public:
  // Copies the value of `key` in `section` into out (cut to capacity - 1 characters), or
  // `defaultValue` when the file, section or key is missing. Returns the copied length.
  static size_t GetString(const char* path, const char* section, const char* key,
                          const char* defaultValue, char* out, size_t capacity);

  // Sets `key` in `section` to `value`, adding the section or key where missing.
  static bool WriteString(const char* path, const char* section, const char* key,
                          const char* value);
};

}  // namespace zv::platform
