#include "read/SiteCacheFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "platform/XdgFolders.h"

namespace zv::read {
namespace {

namespace fs = std::filesystem;

// A folder of the running user's that it may make files in.
bool OwnFolder(const fs::path& folder) {
  struct stat st{};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The archive's own folder, or the nearest one above it that exists.
fs::path ExistingFolder(fs::path path) {
  std::error_code ec;
  while (!fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The cache folder's name: the archive's last component (letters, digits, '.', '-' and '_'
// kept, the rest '_') and the FNV-1a hash of its whole real path.
std::string FolderName(const fs::path& real) {
  std::string name;
  for (char c : real.filename().string().substr(0, 64)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    name += kept ? c : '_';
  }
  if (name.empty() || name[0] == '.') name = "archive" + name;
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : real.string()) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return name + "-" + hex;
}

}  // namespace

std::string SiteCacheFolder(const std::string& archive) {
  std::error_code ec;
  fs::path path = fs::absolute(archive, ec).lexically_normal();
  if (ec) return "";
  if (path.filename().empty()) path = path.parent_path();  // a trailing '/'
  if (OwnFolder(ExistingFolder(path))) return archive;
  const std::string home = zv::platform::XdgCacheFolder("zvreport");
  if (home.empty()) return "";
  const fs::path real = fs::weakly_canonical(path, ec);
  return home + "/" + FolderName(ec ? path : real);
}

}  // namespace zv::read
