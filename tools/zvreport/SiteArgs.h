// Parsing and printing of the tool's site, date and time arguments: SITE is a site path with
// '\\' or '/' between names ("North/Local" is the site path "North\\Local"), DATE is
// YYYY-MM-DD, TIME is HH:MM:SS, and a moment of the history DATE[ TIME].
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
// Fills hour, minute and second of *stamp.
bool ParseTime(const std::string& text, ReportStamp* stamp);
// A moment as a search takes it: YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (a 'T' also
// taken in place of the space), as the HistoryTime of it; nothing when it is not one.
std::optional<int64_t> ParseMoment(const std::string& text);
// The error for a moment argument that is not one.
std::string MomentRule(const std::string& what, const std::string& text);
std::string FormatDate(const ReportDate& date);
std::string FormatTime(const ReportStamp& stamp);

}  // namespace zv::tool
