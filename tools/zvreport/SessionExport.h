// A session taken away as one zip: reads through a SiteReader the session's records, every
// picture its events name (each once) and its background, then makes the zip of them:
// events.json, sensors.json and filters.json (what the tool prints with --json), events.csv,
// background.jpg, pictures/NNNNNNNN.jpg and an index.html that shows it all offline. Every
// entry's name is fixed or made of a picture's number: nothing of the archive names a file.
// Shared by `zvreport export` and GET /api/export; used on the thread that owns the reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "format/ReportFormat.h"
#include "read/SessionRecords.h"
#include "read/SiteReader.h"

namespace zv::tool {

class SessionExport {
 public:
  // RESULT_DONE, or the result of the first read that failed. A picture the session does not
  // hold (an event naming one that is gone, or one a remote site's cache lacks) is left out
  // and listed in Missing().
  int Read(read::SiteReader& reader, const std::string& path, const ReportStamp& stamp);
  // Nothing of the session was read: with its site away, its cache holds nothing of it.
  bool Empty() const { return m_empty; }
  const std::vector<int32_t>& Missing() const { return m_missing; }

  // The zip's bytes; its page says so when `site` answered from its cache alone. Nullopt
  // with *error set when the zip cannot be made.
  std::optional<std::string> Zip(const read::SiteWatch& site, std::string* error) const;

  // The file name offered for the zip: SITE_YYYY-MM-DD_HH-MM-SS.zip, the site's names joined
  // by '-', every character but letters, digits, '.', '_' and '-' as '_'.
  static std::string FileName(const std::string& path, const ReportStamp& stamp);

 private:
  std::string m_path;
  ReportStamp m_stamp{};
  read::SessionRecords m_records;
  std::map<int32_t, std::string> m_pictures;  // by number: the JPEG bytes
  std::optional<std::string> m_background;
  std::vector<int32_t> m_missing;
  bool m_empty = true;
};

// The events as CSV (RFC 4180, UTF-8): a header row, then one row per event: index, time,
// filter, source, x, y (empty without a position), pictures (numbers between spaces), text.
std::string EventsCsv(const read::SessionRecords& records);

}  // namespace zv::tool
