// The records of one type (filters, sensors or events) of one session, read through a
// SiteReader a page at a time, so that a session of any length is gone through in bounded
// memory: each page is a read of its positions alone (SiteReader::Records). Owned by its
// caller; used on the thread that owns (or borrowed) the reader, which outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "read/SiteReader.h"

namespace zv::read {

class RecordPages {
 public:
  // The records most pages hold: about 170 KiB of events.
  static constexpr int64_t kPageRecords = 1024;

  // The records at positions first to first + count - 1 (count < 0: to the end).
  RecordPages(SiteReader& reader, int type, std::string path, const ReportStamp& stamp,
              size_t recordSize, int64_t first = 0, int64_t count = -1,
              int64_t pageRecords = kPageRecords);

  // The next page's records, recordSize bytes each, in place of what *bytes held: RESULT_DONE
  // (an empty page once every record asked for, or the session's last, was read), or the
  // failed read's result.
  int Next(std::vector<uint8_t>* bytes);
  // The position of the next page's first record.
  int64_t Position() const { return m_position; }
  bool Ended() const { return m_ended; }

 private:
  SiteReader& m_reader;
  const int m_type;
  const std::string m_path;
  const ReportStamp m_stamp;
  const size_t m_recordSize;
  const int64_t m_end;  // INT64_MAX: to the end
  const int64_t m_pageRecords;
  int64_t m_position;
  bool m_ended = false;
};

}  // namespace zv::read
