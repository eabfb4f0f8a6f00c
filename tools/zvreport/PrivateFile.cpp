/*
 * Reads the start of a file after checking the permissions of the open descriptor, which is closed
 * on every way out. Because fstat and read use that one descriptor, the mode checked belongs to
 * the file read, even if the path is replaced meanwhile.
 */
#include "PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zv::tool {

std::optional<std::string> ReadPrivateFile(const std::string& path, const std::string& what) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    // errno is printed before close, which could change it.
    fprintf(stderr, "zvreport: cannot read the %s '%s': %s\n", what.c_str(), path.c_str(),
            strerror(errno));
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  const mode_t shared = info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
  if (shared != 0) {
    fprintf(stderr,
            "zvreport: the %s '%s' has mode %04o: group or others may %s it; "
            "chmod 600 '%s'\n",
            what.c_str(), path.c_str(), static_cast<unsigned>(info.st_mode & 07777),
            (shared & (S_IRGRP | S_IROTH)) != 0 ? "read" : "write", path.c_str());
    close(fd);
    return std::nullopt;
  }
  std::string head(4096, '\0');
  size_t size = 0;
  ssize_t got = 0;
  // A short read goes on where it stopped, until the file ends (0) or the buffer is full; an
  // interrupted one is repeated.
  while (size < head.size() && (got = read(fd, &head[size], head.size() - size)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fprintf(stderr, "zvreport: cannot read the %s '%s': %s\n", what.c_str(), path.c_str(),
              strerror(errno));
      close(fd);
      return std::nullopt;
    }
    size += static_cast<size_t>(got);
  }
  close(fd);
  head.resize(size);
  return head;
}

}  // namespace zv::tool
