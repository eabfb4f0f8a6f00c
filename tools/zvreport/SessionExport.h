// A session taken away as one zip: reads through a SiteReader the session's records a page at
// a time, every picture its events name (each once, one at a time) and its background, and
// writes what the zip holds as it reads it to nameless files of the zip's private folder
// (ZipWriter, TempFile), so that a session of any length and any number of pictures is
// exported in bounded memory. The zip holds events.json, sensors.json and filters.json (what
// the tool prints with --json), events.csv, background.jpg, pictures/NNNNNNNN.jpg and an
// index.html that shows it all offline. Every entry's name is fixed or made of a picture's
// number: nothing of the archive names a file. Shared by `zvreport export` and GET
// /api/export; used on the thread that owns the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TempFile.h"
#include "ZipWriter.h"
#include "format/ReportFormat.h"
#include "read/SessionRecords.h"
#include "read/SiteReader.h"

namespace zv::tool {

class SessionExport {
 public:
  // RESULT_DONE, or the result of the first read that failed. A picture the session does not
  // hold (an event naming one that is gone, or one a remote site's cache lacks) is left out
  // and listed in Missing(). What cannot be written on the way is told by Zip.
  int Read(read::SiteReader& reader, const std::string& path, const ReportStamp& stamp);
  // Nothing of the session was read: with its site away, its cache holds nothing of it.
  bool Empty() const { return m_empty; }
  const std::vector<int32_t>& Missing() const { return m_missing; }

  // After Read: the zip, open for reading; its page says so when `site` answered from its
  // cache alone. Nullopt with *error set when the zip cannot be made. Ends the export.
  std::optional<platform::TempFile> Zip(const read::SiteWatch& site, std::string* error);

  // The file name offered for the zip: SITE_YYYY-MM-DD_HH-MM-SS.zip, the site's names joined
  // by '-', every character but letters, digits, '.', '_' and '-' as '_'.
  static std::string FileName(const std::string& path, const ReportStamp& stamp);

 private:
  // A JPEG stream in m_pictures.
  struct Picture {
    int32_t number;
    uint64_t offset;
    uint64_t size;
  };

  bool Open();
  bool Write(platform::TempFile& file, std::string_view bytes);
  bool Spill(platform::TempFile& file, std::string* text);
  bool SpillPicture(int32_t number, const CZvImageJPEG& image, std::optional<Picture>* added);
  int ReadEvents(read::SiteReader& reader, const read::SessionRecords& names,
                 std::vector<int32_t>* numbers);
  int ReadList(read::SiteReader& reader, bool sensors);
  bool WritePage(const read::SiteWatch& site, platform::TempFile* page);

  std::string m_path;
  ReportStamp m_stamp{};
  std::unique_ptr<ZipWriter> m_zip;
  // What the entries hold, in files of m_zip's folder.
  platform::TempFile m_eventsJson;
  platform::TempFile m_eventsCsv;
  platform::TempFile m_sensorsJson;
  platform::TempFile m_filtersJson;
  platform::TempFile m_pictures;  // every picture's JPEG stream, then the background's
  std::vector<Picture> m_picturesIn;  // by number
  std::optional<Picture> m_background;
  std::vector<int32_t> m_missing;
  std::string m_error;  // the first write that failed
  bool m_empty = true;
};

}  // namespace zv::tool
