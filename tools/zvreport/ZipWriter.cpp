/*
 * Builds a zip archive from ranges of open files without holding them in memory. Add only
 * registers a FileRange with ReadRange as its callback; libzip asks for the bytes later, inside
 * the zip_close of Finish. A null m_zip means there is no archive to work on, and both Add and
 * Finish then fail through Failed.
 */
#include "ZipWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileIO.h"

namespace zv::tool {
namespace {

// An entry's bytes: a range of an open file, read by libzip when it writes the archive.
struct FileRange {
  // Borrowed: ReadRange does not close it, not even on ZIP_SOURCE_FREE.
  int fd;
  uint64_t offset;
  uint64_t size;
  time_t modified;
  // Position within the range, from 0 to size; the place in the file is offset + at.
  uint64_t at = 0;
  zip_error_t error{};
};

// The meaning of the result depends on the command: a byte count for READ, the position for TELL,
// a bit set for SUPPORTS. On -1 the reason is in range->error, which libzip fetches with
// ZIP_SOURCE_ERROR.
zip_int64_t ReadRange(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* range = static_cast<FileRange*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      range->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Cut to what is left: with size 100 and at 90, a request for 64 bytes reads 10. At the end
      // it is 0, which tells libzip the data is over.
      const uint64_t want = std::min<uint64_t>(length, range->size - range->at);
      // Cleared so that an old errno is not blamed for a short read; a file that ends early
      // without a system error is reported as EIO.
      errno = 0;
      const size_t got = platform::ReadAt(range->fd, data, static_cast<size_t>(want),
                                          static_cast<int64_t>(range->offset + range->at));
      if (got != want) {
        zip_error_set(&range->error, ZIP_ER_READ, errno != 0 ? errno : EIO);
        return -1;
      }
      range->at += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(
          range->at, range->size, data, length, &range->error);
      if (at < 0) return -1;
      range->at = static_cast<uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(range->at);
    case ZIP_SOURCE_STAT: {
      // What a source of bytes in memory tells of itself, so that the archive is the same.
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_MTIME |
                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
      stat->size = stat->comp_size = range->size;
      stat->mtime = range->modified;
      // Describes the bytes as this source delivers them; whether the entry is deflated is set on
      // the entry in Add.
      stat->comp_method = ZIP_CM_STORE;
      stat->encryption_method = ZIP_EM_NONE;
      return sizeof *stat;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&range->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&range->error);
      // The range belongs to the source once zip_source_function succeeds, so it is deleted here
      // and not by ZipWriter.
      delete range;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&range->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Removes the folder and whatever was left in it (libzip's unfinished archive).
void RemoveFolder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

}  // namespace

ZipWriter::ZipWriter(time_t modified) : m_modified(modified) {
  // mkdtemp writes the unique name over the X's in place, so the string must be writable.
  std::string folder = platform::TempFile::DefaultFolder() + "/zvreport-export.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    m_error = "cannot make a folder for the zip archive: " + folder + ": " + strerror(errno);
    return;
  }
  // Set only once the folder exists, because the destructor removes whatever m_folder names.
  m_folder = folder;
  m_path = m_folder + "/export.zip";
  int error = 0;
  m_zip = zip_open(m_path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (m_zip == nullptr) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    m_error = std::string("cannot start a zip archive: ") + zip_error_strerror(&reason);
    zip_error_fini(&reason);
  }
}

ZipWriter::~ZipWriter() {
  // Drops the archive without writing it, and before its folder is removed.
  if (m_zip != nullptr) zip_discard(m_zip);
  if (!m_folder.empty()) RemoveFolder(m_folder);
}

// Keeps the first error, the one nearest the cause, and returns false so that a caller can report
// and fail in one statement.
bool ZipWriter::Failed(const std::string& what) {
  if (m_error.empty()) m_error = what + ": " + (m_zip ? zip_strerror(m_zip) : "no archive");
  return false;
}

bool ZipWriter::Add(const std::string& name, const platform::TempFile& file, uint64_t offset,
                    uint64_t size, bool compress) {
  if (m_zip == nullptr) return Failed("cannot add " + name);
  auto* range = new FileRange{file.Fd(), offset, size, m_modified};
  zip_error_init(&range->error);
  zip_source_t* source = zip_source_function(m_zip, &ReadRange, range);
  if (source == nullptr) {
    // No source was made, so no ZIP_SOURCE_FREE will come and the range must be freed by hand.
    zip_error_fini(&range->error);
    delete range;
    return Failed("cannot add " + name);
  }
  const zip_int64_t index = zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A source that was not added is still ours. Freeing it sends ZIP_SOURCE_FREE, which deletes
    // range, so a delete here would be a second one.
    zip_source_free(source);
    return Failed("cannot add " + name);
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(m_zip, entry, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_mtime(m_zip, entry, m_modified, 0) != 0)
    return Failed("cannot add " + name);
  return true;
}

std::optional<platform::TempFile> ZipWriter::Finish() {
  if (m_zip == nullptr) return Failed("cannot write the zip archive"), std::nullopt;
  if (zip_close(m_zip) != 0) {
    Failed("cannot write the zip archive");
    // A failed zip_close leaves the archive open; it is discarded here and m_zip cleared, so that
    // the destructor does not discard it again.
    zip_discard(m_zip);
    m_zip = nullptr;
    return std::nullopt;
  }
  m_zip = nullptr;
  // The archive loses its name at once: from here on it lives as long as its descriptor.
  const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) {
    m_error = "cannot read the zip archive back: " + std::string(strerror(errno));
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  unlink(m_path.c_str());
  return platform::TempFile(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace zv::tool
