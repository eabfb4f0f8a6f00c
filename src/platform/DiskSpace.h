// Disk space of a folder tree and of the file system under it: what the archive's retention by
// space measures. Stateless; callable from any thread.
#pragma once

namespace zv::platform {

// The bytes a tree takes on disk (allocated blocks of every file and folder below path and of
// path itself, symbolic links not followed), as `du -s` counts them; 0 for a missing path.
long long DiskUsage(const char* path);

// The bytes that unprivileged writers may still use on the file system holding path
// (statvfs f_bavail); -1 when it cannot be told.
long long AvailableBytes(const char* path);

}  // namespace zv::platform
