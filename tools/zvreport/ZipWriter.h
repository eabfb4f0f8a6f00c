// A zip archive made with libzip in a private folder of $TMPDIR (or /tmp): entries are added
// as ranges of open files (TempFile), which libzip reads only when it writes the archive, at
// Finish; the archive is then handed over as an open file with no name. Nothing of it stays
// in the folder, and the folder goes with the writer, whether the archive was made or not.
// Owned by its caller for one archive and used on one thread; no lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/TempFile.h"

struct zip;

namespace zv::tool {

class ZipWriter {
 public:
  // modified: the time every entry carries, so that the same entries make the same bytes.
  explicit ZipWriter(time_t modified);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // The writer's private folder, where the files its entries are read from may be made
  // (platform::TempFile::Create); empty when it could not be made (Error() says why).
  const std::string& Folder() const { return m_folder; }

  // Adds an entry named `name` (UTF-8, '/' between folders) holding the bytes [offset, offset +
  // size) of file, which must stay open until Finish: compressed (deflate) for text, stored as
  // it is for what does not shrink (JPEG). False with Error() set.
  bool Add(const std::string& name, const platform::TempFile& file, uint64_t offset, uint64_t size,
           bool compress);
  // Writes the archive and returns it, open for reading; nullopt with Error() set. Ends the
  // writer.
  std::optional<platform::TempFile> Finish();
  const std::string& Error() const { return m_error; }

 private:
  bool Failed(const std::string& what);

  time_t m_modified;
  std::string m_folder;  // made by the writer, removed with it
  std::string m_path;    // the archive, in m_folder
  zip* m_zip = nullptr;  // open until Finish
  std::string m_error;
};

}  // namespace zv::tool
