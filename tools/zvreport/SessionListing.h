// A session's filters, sensors or events as the tool prints them (--json, or the text table)
// and the web API answers them, made a page of records at a time (read::RecordPages) so that
// a session of any length is listed in bounded memory and sent as it is read. Events name
// their filters and sensors, which are read first (read::ReadSessionNames). The damaged
// events listed (EventRecord::Damaged) are counted and the first few kept to be named. Owned
// by its caller (a read command, a web answer's body); used on the thread that owns or
// borrowed the reader, which outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "JsonOutput.h"
#include "format/ReportFormat.h"
#include "read/RecordPages.h"
#include "read/SessionRecords.h"
#include "read/SiteReader.h"

namespace zv::tool {

// The damaged events of an answer: how many, and the first few by their place in the session
// and their time as printed.
struct DamagedEvents {
  static constexpr size_t kNamed = 10;
  int64_t count = 0;
  std::vector<std::pair<int64_t, std::string>> named;
};

class SessionListing {
 public:
  enum class Kind { kFilters, kSensors, kEvents };

  // The records at positions first to first + count - 1 (count < 0: to the end); an event's
  // index is its position in the session.
  SessionListing(read::SiteReader& reader, const std::string& path, const ReportStamp& stamp,
                 Kind kind, bool json, int64_t first = 0, int64_t count = -1);

  // Reads what the answer starts with (the names, the first page): RESULT_DONE, or the failed
  // read's result.
  int Start();
  // After Start: nothing of the session was read (with its site away: its cache holds
  // nothing of it).
  bool Empty() const { return m_empty; }
  // Appends the next part of the answer to *out: RESULT_DONE with *last set once the answer
  // is whole, or the failed read's result (the answer is cut short).
  int Next(std::string* out, bool* last);
  // Records listed so far.
  int64_t Listed() const { return m_listed; }
  const DamagedEvents& Damaged() const { return m_damaged; }

 private:
  void Add(const std::vector<uint8_t>& page, std::string* out);

  read::SiteReader& m_reader;
  const std::string m_path;
  const ReportStamp m_stamp;
  const Kind m_kind;
  const bool m_json;
  read::RecordPages m_pages;
  read::SessionRecords m_names;
  std::vector<uint8_t> m_page;  // read ahead: the first page, before Next
  bool m_pageHeld = false;
  bool m_started = false;
  bool m_empty = true;
  bool m_headed = false;
  bool m_closed = false;
  int64_t m_listed = 0;
  JsonArrayText m_array;
  DamagedEvents m_damaged;
};

}  // namespace zv::tool
