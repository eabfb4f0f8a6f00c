/*
 * Wraps POSIX file calls so that a failure comes back as a return value with errno telling why.
 * Reads and writes loop over short transfers and interrupted calls, and folder creation is built
 * from single mkdir steps that can each sync the new entry. Operations other than reads first ask
 * an optional process-wide test hook, which can fail them before the system is touched.
 */
#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Path.h"

namespace zv::platform {
namespace {

std::mutex g_faultMutex;
FileFault g_fault;                   // guarded by g_faultMutex
std::atomic<bool> g_faultSet{false};  // a cheap look on the hot path

// The errno the hook asks op to fail with, 0 for none; errno is set to it.
int Fault(FileOp op, const char* path) {
  // With no hook set this returns without taking the lock. The acquire pairs with the release
  // store in SetFileFaultForTest.
  if (!g_faultSet.load(std::memory_order_acquire)) return 0;
  FileFault fault;
  {
    std::lock_guard<std::mutex> guard(g_faultMutex);
    fault = g_fault;
  }
  // The copy is called after the lock is released, so a hook may itself use this layer or replace
  // the hook without deadlock. It is empty when the hook was cleared after the flag was read.
  const int error = fault ? fault(op, path != nullptr ? path : "") : 0;
  if (error != 0) errno = error;
  return error;
}

// True when path names a folder; else false with errno set.
bool IsFolder(const char* path) {
  struct stat st{};
  if (stat(path, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// Makes one folder; true when made (made = true) or already there.
bool MakeOne(const char* path, bool syncParent, bool* made) {
  *made = false;
  if (Fault(FileOp::kMakeFolder, path)) return false;
  // EEXIST is also what mkdir gives for a plain file of that name, so MakeFolders ends with
  // IsFolder.
  if (mkdir(path, 0777) != 0) return errno == EEXIST;
  *made = true;
  if (!syncParent) return true;
  std::string parent = path;
  const size_t slash = parent.find_last_of('/');
  // For example "a/b" gives "a", "/a" gives "/" and "a" gives ".".
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  return SyncFolder(parent.c_str());
}

}  // namespace

void SetFileFaultForTest(FileFault fault) {
  std::lock_guard<std::mutex> guard(g_faultMutex);
  g_fault = std::move(fault);
  g_faultSet.store(static_cast<bool>(g_fault), std::memory_order_release);
}

ssize_t ReadAt(int fd, void* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, static_cast<uint8_t*>(data) + done, size - done,
                            static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: the count so far is returned, so 3 bytes asked for at offset 4 of a 6-byte file
    // give 2.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAt(int fd, const void* data, size_t size, int64_t offset, const char* path) {
  if (Fault(FileOp::kWrite, path)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, and retrying could loop forever. Bytes written
    // before a failure stay in the file.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size, const char* path) {
  if (Fault(FileOp::kWrite, path)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool MakeFolders(const char* path, bool syncParents) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  bool made = false;
  if (MakeOne(path, syncParents, &made)) return IsFolder(path);
  if (errno != ENOENT) return false;
  std::string prefix = path;
  const size_t start = static_cast<size_t>(PathSkipRoot(prefix.c_str()) - prefix.c_str());
  for (size_t i = start; i <= prefix.size(); ++i) {
    // A component ends at a '/' or at the end of the string, and repeated slashes are passed over:
    // "/a//b" makes "/a", then "/a//b".
    if ((i == prefix.size() || prefix[i] == '/') && i > start && prefix[i - 1] != '/') {
      const char kept = prefix[i];
      prefix[i] = '\0';
      if (!MakeOne(prefix.c_str(), syncParents, &made)) return false;
      prefix[i] = kept;
    }
  }
  return IsFolder(path);
}

bool SyncFile(int fd, const char* path) {
  if (Fault(FileOp::kSync, path)) return false;
  return fdatasync(fd) == 0;
}

bool SyncFolder(const char* path) {
  if (Fault(FileOp::kSync, path)) return false;
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  // close may change errno, so the reason fsync gave is kept across it.
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

bool SyncFilesystem(int fd, const char* path) {
  if (Fault(FileOp::kSync, path)) return false;
  return syncfs(fd) == 0;
}

bool RenameFile(const char* from, const char* to) {
  if (Fault(FileOp::kRename, to)) return false;
  return rename(from, to) == 0;
}

}  // namespace zv::platform
