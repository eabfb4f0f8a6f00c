// Parsing and printing of the tool's site, date and time arguments, in every form the front
// ends show them: SITE is a site path with '\\' or '/' between names ("North/Local" is the
// site path "North\\Local"), DATE is YYYY-MM-DD or YYYY/MM/DD, TIME is HH:MM, HH:MM:SS or
// HH:MM:SS.mmm, and a moment of the history DATE[ TIME]. Sessions are named to the second: the
// milliseconds of a TIME that names one are accepted and do not count. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/ReportFormat.h"

namespace zv::tool {

std::string SitePath(const std::string& argument);
// The years an archive's date folders hold: two digits after 2000 ("DATE_%02d_...").
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;
// A date of the calendar within those years; nothing otherwise (2026-02-30 included).
std::optional<ReportDate> ParseDate(const std::string& text);
// The error for a DATE argument that is not one.
std::string DateRule(const std::string& text);
// Fills hour, minute and second of *stamp (second 0 for HH:MM), and the milliseconds when
// asked for (0 when not given).
bool ParseTime(const std::string& text, ReportStamp* stamp, int* milliseconds = nullptr);
// The error for a TIME argument that is not one.
std::string TimeRule(const std::string& text);
// DATE and TIME of a session into *stamp; the error for the first that is not one, else "".
std::string ParseSessionArgs(const std::string& date, const std::string& time,
                             ReportStamp* stamp);
// A moment as a search takes it: DATE, or DATE and TIME with a space (or a 'T') between, as the
// HistoryTime of it (its milliseconds included); nothing when it is not one.
std::optional<int64_t> ParseMoment(const std::string& text);
// The error for a moment argument that is not one.
std::string MomentRule(const std::string& what, const std::string& text);
std::string FormatDate(const ReportDate& date);
std::string FormatTime(const ReportStamp& stamp);

}  // namespace zv::tool
