#include "platform/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zv::platform {
namespace {

// Reads and closes dir. An entry whose type the folder does not tell (or, when follow, a
// symbolic link) is looked up: through the link when follow, else as it is.
void ReadEntries(DIR* dir, bool follow, std::vector<DirectoryEntry>* entries) {
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    DirectoryEntry entry{e->d_name, false};
    if (e->d_type == DT_DIR) {
      entry.isDirectory = true;
    } else if (e->d_type == DT_UNKNOWN || (follow && e->d_type == DT_LNK)) {
      struct stat st{};
      const int how = follow ? 0 : AT_SYMLINK_NOFOLLOW;
      entry.isDirectory = fstatat(dirfd(dir), e->d_name, &st, how) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
}

}  // namespace

bool ListDirectory(const char* path, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  ReadEntries(dir, true, entries);
  return true;
}

bool ListDirectoryAt(int fd, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    return false;
  }
  ReadEntries(dir, false, entries);
  return true;
}

int64_t ModifiedTimeNs(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return -1;
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace zv::platform
