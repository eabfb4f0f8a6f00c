/*
 * Works out a program's per-user folders from the environment, and creates or checks folders. The
 * three public lookups differ only in the variable and the default they pass to Folder, which
 * touches no disk; a caller that wants the folder to exist passes the result to MakeFolders, which
 * refuses the empty string of a failed lookup.
 */
#include "platform/XdgFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zv::platform {
namespace {

std::string Folder(const char* variable, const char* belowHome, const char* program) {
  const char* base = getenv(variable);
  std::string root;
  if (base != nullptr && base[0] == '/') {
    root = base;
  } else {
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] != '/') return "";
    root = std::string(home) + "/" + belowHome;
  }
  return root + "/" + program;
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string XdgConfigFolder(const char* program) {
  return Folder("XDG_CONFIG_HOME", ".config", program);
}

std::string XdgStateFolder(const char* program) {
  return Folder("XDG_STATE_HOME", ".local/state", program);
}

std::string XdgCacheFolder(const char* program) {
  return Folder("XDG_CACHE_HOME", ".cache", program);
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  // Starting at 1 skips the leading slash, which would give an empty part. "/a/b/c" makes "/a" and
  // "/a/b" here and the full path after the loop.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // mkdir also reports EEXIST for a plain file of that name, so the kind is checked last.
  return IsFolder(path);
}

bool FolderWritable(const std::string& path) {
  return IsFolder(path) && access(path.c_str(), W_OK) == 0;
}

}  // namespace zv::platform
