// Where a station that only reads an archive keeps the caches of its remote sites. Below the
// archive folder when the running user owns it and may write there (or, the folder missing,
// owns and may write the nearest folder above it, where it will be made): the caches then
// belong to the archive's owner, as those of the station that serves the archive do. Else,
// say a read run as root on a service's archive, they go under the user's own cache home
// ($XDG_CACHE_HOME, or ~/.cache), in "zvreport/<name>", the name made from the archive's real
// path (its last component and a hash of the whole), one folder per archive. Stateless; any
// thread.
#pragma once

#include <string>

namespace zv::read {

// The archive as given, the folder under the cache home, or empty when neither will do (no
// cache home is known). Nothing is created.
std::string SiteCacheFolder(const std::string& archive);

}  // namespace zv::read
