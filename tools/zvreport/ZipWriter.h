// A zip archive made in memory with libzip: entries added by name with their bytes, then the
// whole archive's bytes at once. The writer keeps every entry's bytes until Finish, since
// libzip reads them only when it writes the archive. Owned by its caller for one archive and
// used on one thread; no lock.
#pragma once

#include <ctime>
#include <deque>
#include <optional>
#include <string>

struct zip;
struct zip_source;

namespace zv::tool {

class ZipWriter {
 public:
  // modified: the time every entry carries, so that the same entries make the same bytes.
  explicit ZipWriter(time_t modified);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds an entry named `name` (UTF-8, '/' between folders): compressed (deflate) for text,
  // stored as it is for what does not shrink (JPEG). False with Error() set.
  bool Add(const std::string& name, std::string bytes, bool compress);
  // Writes the archive and returns its bytes; nullopt with Error() set. Ends the writer.
  std::optional<std::string> Finish();
  const std::string& Error() const { return m_error; }

 private:
  bool Failed(const std::string& what);

  time_t m_modified;
  zip_source* m_buffer = nullptr;  // the archive's bytes, written at Finish
  zip* m_zip = nullptr;            // open until Finish
  std::deque<std::string> m_bodies;  // a deque: the bytes stay where libzip was told they are
  std::string m_error;
};

}  // namespace zv::tool
