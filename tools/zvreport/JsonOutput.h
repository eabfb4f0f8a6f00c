// The JSON the tool prints with --json and the web server answers with: one writer for both,
// so that a script gets the same bytes from either. Builds values from what the read API
// returned (names, dates, session stamps, decoded records); no I/O. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/ReportFormat.h"
#include "read/DayTimeline.h"
#include "read/HistorySearch.h"
#include "read/SessionRecords.h"

namespace zv::tool {

using read::SessionRecords;

nlohmann::json SitesJson(const std::vector<std::string>& sites);
nlohmann::json DatesJson(const std::vector<ReportDate>& dates);
nlohmann::json SessionsJson(const std::vector<ReportStamp>& stamps);
nlohmann::json FiltersJson(const SessionRecords& records);
nlohmann::json SensorsJson(const SessionRecords& records);
// One filter, or sensor number `id` of its session, as FiltersJson and SensorsJson list them.
nlohmann::json FilterJson(const archive::FilterRecord& filter);
nlohmann::json SensorJson(const archive::SensorRecord& sensor, size_t id);
// Events [first, first + count) of records.events (clamped to the list), each with its index
// in the whole session: base + its place in records.events (base: the session position of the
// first event read, for a page read from there).
nlohmann::json EventsJson(const SessionRecords& records, size_t first = 0,
                          size_t count = static_cast<size_t>(-1), size_t base = 0);
// One event of a session as EventsJson lists it; index: its place in the session. A damaged
// record (EventRecord::Damaged) carries "damaged": true; a good one has no such field.
nlohmann::json EventJson(const SessionRecords& records, const archive::EventRecord& e,
                         size_t index);
// One match of a search: the event as EventsJson lists it, with its "site" (the site path),
// "date" (YYYY-MM-DD) and "session" (HH:MM:SS).
nlohmann::json SearchHitJson(const read::SearchHit& hit);
// A day's events per 10 minutes: {"site", "date", "minutes": 10, "counts": [...]}.
nlohmann::json TimelineJson(const std::string& site, const ReportDate& date,
                            const read::DayTimeline& timeline);

// A JSON array written an element at a time, byte for byte as DumpJson writes the whole
// array, so that a long list is printed or sent as it is read.
class JsonArrayText {
 public:
  // Appends the element's text to *out, with what comes before it.
  void Add(const nlohmann::json& element, std::string* out);
  // Appends the end of the array to *out.
  void Close(std::string* out) const;

 private:
  bool m_any = false;
};

// The text printed: indented by two, one newline at the end. Every string put in is UTF-8
// already (JsonText); a stray byte is replaced, never thrown about.
std::string DumpJson(const nlohmann::json& value);
// The same compact, on one line without its newline: a line of a stream (`watch --json`, the
// web viewer's event stream).
std::string JsonLine(const nlohmann::json& value);

// An event's time as YYYY-MM-DD HH:MM:SS.mmm.
std::string FormatEventTime(const SYSTEMTIME& t);
// What an event names as its filter and its source, for the table and the JSON alike.
std::string EventFilterName(const SessionRecords& records, const archive::EventRecord& e);
std::string EventSourceName(const SessionRecords& records, const archive::EventRecord& e);

}  // namespace zv::tool
