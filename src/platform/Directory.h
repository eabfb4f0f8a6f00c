// Directory listing sorted by name, so that dated folders list in time order and paging
// through a listing is stable between calls. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::platform {

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};

// Lists the entries of `path` (without "." and ".."), sorted by name; a symbolic link to a
// folder counts as a folder. False when the folder cannot be opened.
bool ListDirectory(const char* path, std::vector<DirectoryEntry>* entries);

// The same for a folder open as `fd`, which the call takes over (and closes); symbolic links
// are not followed, so a link is never listed as a folder. False when fd is not a folder.
bool ListDirectoryAt(int fd, std::vector<DirectoryEntry>* entries);

// The time a file or folder was last modified, in nanoseconds since the epoch (a folder's
// changes when an entry is added or removed); -1 when it cannot be told.
int64_t ModifiedTimeNs(const char* path);

}  // namespace zv::platform
