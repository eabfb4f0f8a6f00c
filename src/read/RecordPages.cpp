/*
 * Walks a range of a session's records page by page: Next asks the reader for up to m_pageRecords
 * from m_position and moves on by what came. A short page, the range's end or a failed read sets
 * m_ended, and later calls give an empty page without reading.
 */
#include "read/RecordPages.h"

#include <algorithm>
#include <limits>

namespace zv::read {

RecordPages::RecordPages(SiteReader& reader, int type, std::string path,
                         const ReportStamp& stamp, size_t recordSize, int64_t first,
                         int64_t count, int64_t pageRecords)
    : m_reader(reader),
      m_type(type),
      m_path(std::move(path)),
      m_stamp(stamp),
      m_recordSize(recordSize),
      m_end(count < 0 || count > std::numeric_limits<int64_t>::max() - first
                ? std::numeric_limits<int64_t>::max()
                : first + count),
      m_pageRecords(std::max<int64_t>(1, pageRecords)),
      m_position(first) {}

int RecordPages::Next(std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (m_ended || m_position >= m_end) {
    m_ended = true;
    return RESULT_DONE;
  }
  const int64_t wanted = std::min(m_pageRecords, m_end - m_position);
  const int result =
      m_reader.Records(m_type, m_path, m_stamp, m_recordSize, bytes, m_position, wanted);
  if (result != RESULT_DONE) {
    // The failure is told once: a further call returns RESULT_DONE with no bytes.
    m_ended = true;
    return result;
  }
  // Only whole records count: 250 bytes at recordSize 100 would give 2.
  const auto got = static_cast<int64_t>(bytes->size() / m_recordSize);
  bytes->resize(static_cast<size_t>(got) * m_recordSize);
  m_position += got;
  // A page cut short ends the session's records.
  if (got < wanted || m_position >= m_end) m_ended = true;
  return RESULT_DONE;
}

}  // namespace zv::read
