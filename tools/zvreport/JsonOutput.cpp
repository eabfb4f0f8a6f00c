/*
 * Builds JSON values from decoded report records and turns such values into text. The builders
 * nest: EventsJson calls EventJson for each record and SearchHitJson adds three fields to the same
 * object, so an event looks alike wherever it is listed. JsonArrayText carries the only state,
 * whether an element was written yet, so each array needs an object of its own, with Close after
 * the last Add.
 */
#include "JsonOutput.h"

#include <algorithm>
#include <cstdio>

#include "SiteArgs.h"
#include "TextOutput.h"

namespace zv::tool {

using nlohmann::json;
using namespace zv::archive;

json SitesJson(const std::vector<std::string>& sites) {
  json out = json::array();
  for (const auto& site : sites) out.push_back(JsonText(site));
  return out;
}

json DatesJson(const std::vector<ReportDate>& dates) {
  json out = json::array();
  for (const auto& d : dates) out.push_back(FormatDate(d));
  return out;
}

json SessionsJson(const std::vector<ReportStamp>& stamps) {
  json out = json::array();
  for (const auto& s : stamps) out.push_back(FormatTime(s));
  return out;
}

json FilterJson(const FilterRecord& f) { return {{"id", f.id}, {"name", JsonText(f.name)}}; }

json SensorJson(const SensorRecord& s, size_t id) {
  return {{"id", id}, {"name", JsonText(s.name)}, {"value1", s.value1}, {"value2", s.value2}};
}

json FiltersJson(const SessionRecords& records) {
  json out = json::array();
  for (const auto& f : records.filters) out.push_back(FilterJson(f));
  return out;
}

json SensorsJson(const SessionRecords& records) {
  json out = json::array();
  // A sensor's id is its place in this list, the number EventSourceName looks up; a filter record
  // brings its own id.
  for (size_t i = 0; i < records.sensors.size(); ++i)
    out.push_back(SensorJson(records.sensors[i], i));
  return out;
}

std::string EventFilterName(const SessionRecords& records, const EventRecord& e) {
  // The first filter with the id wins if two share it, and an unknown id gives an empty name.
  for (const auto& f : records.filters)
    if (f.id == e.filterId) return f.name;
  return "";
}

std::string EventSourceName(const SessionRecords& records, const EventRecord& e) {
  if (!(e.flags & kEventFromSensor)) return "System";
  // A sensorId beyond the list still gets a name: 7 in a session of 3 sensors gives "sensor 7".
  return e.sensorId < records.sensors.size() ? records.sensors[e.sensorId].name
                                             : "sensor " + std::to_string(e.sensorId);
}

json EventsJson(const SessionRecords& records, size_t first, size_t count, size_t base) {
  json out = json::array();
  // Count is cut to what is left before it is added, so the default, the largest size_t, cannot
  // wrap. With 10 events, first 8 gives end 10; first 12 leaves 0, so end is 12 and the loop does
  // not run.
  const size_t end = first + std::min(count, records.events.size() - std::min(first, records.events.size()));
  for (size_t i = first; i < end; ++i)
    out.push_back(EventJson(records, records.events[i], base + i));
  return out;
}

json EventJson(const SessionRecords& records, const EventRecord& e, size_t index) {
  std::vector<int> pictures(e.images, e.images + std::min<int>(e.imageCount, kMaxEventImages));
  bool positioned = (e.flags & kEventHasPosition) != 0;
  // The offset is computed from index, so index must be the place in the whole session, not in the
  // page read.
  json event = {{"index", index},
                {"offset", index * kEventRecordSize},
                {"time", FormatEventTime(e.time)},
                {"filter", {{"id", e.filterId}, {"name", JsonText(EventFilterName(records, e))}}},
                {"source", JsonText(EventSourceName(records, e))},
                {"position", positioned ? json{{"x", e.x}, {"y", e.y}} : json(nullptr)},
                {"text", JsonText(e.text)},
                {"pictures", pictures}};
  if (e.flags & kEventFromSensor) event["sensor"] = e.sensorId;
  if (e.Damaged()) event["damaged"] = true;
  return event;
}

json SearchHitJson(const read::SearchHit& hit) {
  const read::SearchSession& session = *hit.session;
  json event = EventJson(session.names, hit.event, hit.index);
  event["site"] = JsonText(session.site);
  event["date"] = FormatDate(session.stamp.date);
  event["session"] = FormatTime(session.stamp);
  return event;
}

json TimelineJson(const std::string& site, const ReportDate& date,
                  const read::DayTimeline& timeline) {
  return {{"site", JsonText(site)},
          {"date", FormatDate(date)},
          {"minutes", read::DayTimeline::kBucketMinutes},
          {"counts", timeline.counts}};
}

std::string DumpJson(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string JsonLine(const json& value) {
  // An indent of -1 gives the compact form; line breaks inside strings are escaped, so the result
  // is one line.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void JsonArrayText::Add(const json& element, std::string* out) {
  *out += m_any ? ",\n  " : "[\n  ";
  m_any = true;
  // One level deeper than alone: every line after the first indented by two more. A line
  // break inside a string is always escaped, so every one here is the dump's own.
  const std::string text = element.dump(2, ' ', false, json::error_handler_t::replace);
  for (char c : text) {
    *out += c;
    if (c == '\n') *out += "  ";
  }
}

// With no element added the array is "[]" on one line, as dump writes an empty one.
void JsonArrayText::Close(std::string* out) const { *out += m_any ? "\n]\n" : "[]\n"; }

std::string FormatEventTime(const SYSTEMTIME& t) {
  // Seven fields of at most five digits and six separators make 41 characters, so even a damaged
  // time fits.
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

}  // namespace zv::tool
