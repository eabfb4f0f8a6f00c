// Directory listing sorted by name, so that dated folders list in time order and paging
// through a listing is stable between calls. Stateless; callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace zv::platform {

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};

// Lists the entries of `path` (without "." and ".."), sorted by name. False when the folder
// cannot be opened.
bool ListDirectory(const char* path, std::vector<DirectoryEntry>* entries);

}  // namespace zv::platform
