/*
 * Adds up allocated blocks over a folder tree by recursion on open descriptors, and asks the file
 * system for its free space.
 */
#include "platform/DiskSpace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

namespace zv::platform {

namespace {

// Folders nest a handful of levels in an archive; deeper trees are not walked.
constexpr int kMostDepth = 32;

// Takes over folder and closes it on every path: directly when fdopendir fails, else through
// closedir. What cannot be read adds nothing.
long long BlocksBelow(int folder, int depth) {
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    close(folder);
    return 0;
  }
  long long bytes = 0;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st{};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096
    // bytes.
    bytes += static_cast<long long>(st.st_blocks) * 512;
    // Entries at depth 32 are still counted, but folders among them are not entered. Each level
    // holds one descriptor open while it descends.
    if (S_ISDIR(st.st_mode) && depth < kMostDepth) {
      int child = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) bytes += BlocksBelow(child, depth + 1);
    }
  }
  closedir(dir);
  return bytes;
}

}  // namespace

long long DiskUsage(const char* path) {
  struct stat st{};
  // lstat, so a path that is itself a link counts only the link.
  if (path == nullptr || lstat(path, &st) != 0) return 0;
  long long bytes = static_cast<long long>(st.st_blocks) * 512;
  if (!S_ISDIR(st.st_mode)) return bytes;
  int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 ? bytes + BlocksBelow(folder, 0) : bytes;
}

long long AvailableBytes(const char* path) {
  struct statvfs vfs{};
  if (path == nullptr || statvfs(path, &vfs) != 0) return -1;
  return static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
}

}  // namespace zv::platform
