/*
 * Edits and checks C-string paths in buffers the caller supplies. The functions that write compare
 * the result's length with the capacity before the first byte changes, so a refusal leaves the
 * buffer as it was.
 */
#include "platform/Path.h"

#include <cstring>

namespace zv::platform {

bool PathAppend(char* path, size_t capacity, const char* more) {
  if (path == nullptr || more == nullptr) return false;
  while (*more == '/') ++more;
  size_t len = strnlen(path, capacity);
  if (len >= capacity) return false;
  size_t moreLen = strlen(more);
  if (moreLen == 0) return true;
  bool needSep = len > 0 && path[len - 1] != '/';
  size_t total = len + (needSep ? 1 : 0) + moreLen;
  // The extra byte is the terminator: "ab" and "cd" make 5 characters and need capacity 6.
  if (total + 1 > capacity) return false;
  if (needSep) path[len++] = '/';
  memcpy(path + len, more, moreLen + 1);
  return true;
}

const char* PathSkipRoot(const char* path) {
  if (path == nullptr) return nullptr;
  while (*path == '/') ++path;
  return path;
}

bool PathRenameExtension(char* path, size_t capacity, const char* extension) {
  if (path == nullptr || extension == nullptr) return false;
  size_t len = strnlen(path, capacity);
  // Without a terminator inside capacity, strrchr below would run past the buffer.
  if (len >= capacity) return false;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const char* dot = strrchr(name, '.');
  // A dot that starts the name is no extension: with ".bak", ".conf" becomes ".conf.bak", while
  // "a.b/c.txt" becomes "a.b/c.bak".
  size_t stem = (dot != nullptr && dot != name) ? static_cast<size_t>(dot - path) : len;
  size_t extLen = strlen(extension);
  if (stem + extLen + 1 > capacity) return false;
  memcpy(path + stem, extension, extLen + 1);
  return true;
}

const char* PathFindNextComponent(const char* path, char separator) {
  if (path == nullptr) return nullptr;
  const char* sep = strchr(path, separator);
  // Points at the terminator, so a walk over the components ends on an empty string.
  if (sep == nullptr) return path + strlen(path);
  return sep + 1;
}

bool IsSafeRelativePath(const char* path) {
  if (path == nullptr) return false;
  if (path[0] == '/' || path[0] == '\\') return false;
  const char* p = path;
  while (true) {
    const char* end = p;
    while (*end != '\0' && *end != '/' && *end != '\\') ++end;
    size_t n = static_cast<size_t>(end - p);
    // Whole components are compared, so "a/../b" is refused and "a..b" passes.
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    if (memchr(p, ':', n) != nullptr) return false;
    if (*end == '\0') break;
    p = end + 1;
  }
  return true;
}

bool SitePathToDiskPath(const char* path, char* out, size_t capacity) {
  if (path == nullptr || out == nullptr || capacity == 0) return false;
  size_t len = strlen(path);
  if (len + 1 > capacity) return false;
  // Runs to len inclusive so that the terminator is copied.
  for (size_t i = 0; i <= len; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  return true;
}

}  // namespace zv::platform
