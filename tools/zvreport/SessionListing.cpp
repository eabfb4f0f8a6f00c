/*
 * Turns the records of one session into a text table or a JSON array, handing out one page of text
 * per call. Next runs Start itself if the caller has not, so a caller that wants Empty before any
 * output calls Start first. Start reads the names or probes the other list, then holds the first
 * page, which the following Next consumes instead of reading another. Add formats each page,
 * taking record indexes from the position of m_pages, so a page must be formatted before the next
 * is read.
 */
#include "SessionListing.h"

#include <cstdio>

#include "TextOutput.h"
#include "read/SessionRead.h"

namespace zv::tool {
namespace {

using namespace zv::archive;

int TypeOf(SessionListing::Kind kind) {
  switch (kind) {
    case SessionListing::Kind::kFilters: return READ_SITE_DATE_TIME_FILTER_EVENT;
    case SessionListing::Kind::kSensors: return READ_SITE_DATE_TIME_FILTER_SOURCE;
    default: return READ_SITE_DATE_TIME_EVENT;
  }
}

size_t SizeOf(SessionListing::Kind kind) {
  switch (kind) {
    case SessionListing::Kind::kFilters: return kFilterRecordSize;
    case SessionListing::Kind::kSensors: return kSensorRecordSize;
    default: return kEventRecordSize;
  }
}

// The first snprintf only measures. The string grows by one byte more than the text because the
// second call also writes a terminating NUL, which pop_back then drops: "id" and "name" under "%4s
// %s\n" make 11 characters, so 12 bytes are added and 11 stay.
template <class... Args>
void Print(std::string* out, const char* format, Args... args) {
  const int size = snprintf(nullptr, 0, format, args...);
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(size) + 1);
  snprintf(out->data() + at, static_cast<size_t>(size) + 1, format, args...);
  out->pop_back();
}

}  // namespace

SessionListing::SessionListing(read::SiteReader& reader, const std::string& path,
                               const ReportStamp& stamp, Kind kind, bool json, int64_t first,
                               int64_t count)
    : m_reader(reader),
      m_path(path),
      m_stamp(stamp),
      m_kind(kind),
      m_json(json),
      m_pages(reader, TypeOf(kind), path, stamp, SizeOf(kind), first, count) {}

int SessionListing::Start() {
  m_started = true;
  bool namesEmpty = true;
  int result = RESULT_DONE;
  if (m_kind == Kind::kEvents) {
    result = read::ReadSessionNames(m_reader, m_path, m_stamp, &m_names, &namesEmpty);
  } else {
    // The other list's first record: a session with either list is there.
    std::vector<uint8_t> other;
    const bool filters = m_kind == Kind::kFilters;
    result = m_reader.Records(
        filters ? READ_SITE_DATE_TIME_FILTER_SOURCE : READ_SITE_DATE_TIME_FILTER_EVENT, m_path,
        m_stamp, filters ? kSensorRecordSize : kFilterRecordSize, &other, 0, 1);
    namesEmpty = other.empty();
  }
  if (result != RESULT_DONE) return result;
  result = m_pages.Next(&m_page);
  m_pageHeld = true;
  // An empty first page alone does not make the session empty: a session with sensors but no
  // filters still lists as an empty filter table.
  m_empty = namesEmpty && m_page.empty();
  return result;
}

int SessionListing::Next(std::string* out, bool* last) {
  *last = false;
  if (!m_started) {
    if (const int result = Start(); result != RESULT_DONE) return result;
  }
  if (!m_pageHeld) {
    if (const int result = m_pages.Next(&m_page); result != RESULT_DONE) return result;
  }
  m_pageHeld = false;
  // Written before the page is looked at, so an empty list still gets its heading.
  if (!m_headed && !m_json) {
    m_headed = true;
    if (m_kind == Kind::kFilters) Print(out, "%4s  %s\n", "id", "name");
    else if (m_kind == Kind::kSensors) Print(out, "%4s  %-30s %12s %12s\n", "id", "name", "value1", "value2");
    else *out += EventHeading() + "\n";
  }
  Add(m_page, out);
  // An empty page also ends the list, and m_closed keeps the array from being closed twice.
  if (m_pages.Ended() || m_page.empty()) {
    if (m_json && !m_closed) m_array.Close(out);
    m_closed = true;
    *last = true;
  }
  return RESULT_DONE;
}

void SessionListing::Add(const std::vector<uint8_t>& page, std::string* out) {
  const size_t size = SizeOf(m_kind);
  // Position already counts this page: at 500 after a page of 200 records, the first index is 300.
  const int64_t first = m_pages.Position() - static_cast<int64_t>(page.size() / size);
  for (size_t at = 0; at + size <= page.size(); at += size) {
    const auto index = static_cast<size_t>(first) + at / size;
    const uint8_t* bytes = page.data() + at;
    if (m_kind == Kind::kFilters) {
      const FilterRecord f = FilterRecord::Decode(bytes);
      if (m_json) m_array.Add(FilterJson(f), out);
      else Print(out, "%4d  %s\n", f.id, TerminalText(f.name).c_str());
    } else if (m_kind == Kind::kSensors) {
      const SensorRecord s = SensorRecord::Decode(bytes);
      if (m_json) m_array.Add(SensorJson(s, index), out);
      else Print(out, "%4zu  %-30s %12g %12g\n", index, TerminalText(s.name).c_str(), s.value1, s.value2);
    } else {
      const EventRecord e = EventRecord::Decode(bytes);
      // The count goes up for damaged events only and runs on past kNamed; the old value is
      // compared, so counts 0 to 9 store a name.
      if (e.Damaged() && m_damaged.count++ < static_cast<int64_t>(DamagedEvents::kNamed))
        m_damaged.named.emplace_back(index, FormatEventTime(e.time));
      if (m_json) m_array.Add(EventJson(m_names, e, index), out);
      else *out += EventLine(m_names, e, index) + "\n";
    }
    ++m_listed;
  }
}

}  // namespace zv::tool
