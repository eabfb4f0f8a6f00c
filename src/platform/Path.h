// Path helpers over fixed-size char buffers. Disk paths use '/'. Site paths of the read API
// and the wire use '\\' between site names; they are converted only where they touch the disk.
// Stateless; callable from any thread.
#pragma once

#include <cstddef>

namespace zv::platform {

// The buffer size of every path and name field of the system.
constexpr size_t kMaxPath = 260;

// Appends `more` to `path` with one '/' between them. Leading separators of `more` are
// skipped. Returns false, leaving `path` unchanged, when the result does not fit.
bool PathAppend(char* path, size_t capacity, const char* more);

// The part of `path` after its root ('/' run at the start); the whole path when it has none.
const char* PathSkipRoot(const char* path);

// Replaces the extension of the last component of `path` by `extension` (which starts with
// '.'), or appends it when there is none. Returns false, leaving `path` unchanged, when the
// result does not fit.
bool PathRenameExtension(char* path, size_t capacity, const char* extension);

// The start of the component after the first one in `path`, separated by `separator`
// ("a\\b\\c" gives "b\\c"); an empty string when `path` has one component; null for null.
const char* PathFindNextComponent(const char* path, char separator = '\\');

// True when `path` is relative and names nothing outside its base: no empty absolute start,
// no "." or ".." component and no drive-like prefix ("C:"), with '/' and '\\' both taken as
// separators. Used before any file below an archive root is opened from a request.
bool IsSafeRelativePath(const char* path);

// Copies `path` into out, replacing every '\\' by '/'. Returns false when it does not fit.
bool SitePathToDiskPath(const char* path, char* out, size_t capacity);

}  // namespace zv::platform
