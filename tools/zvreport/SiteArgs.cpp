/*
 * Turns the site, date and time words of a command into the values the readers take, and prints
 * dates and times back in one fixed form. Parsing and wording are kept apart: a parser only says
 * that a text does not fit, and the matching rule function builds the error line that quotes it.
 * ParseSessionArgs and ParseMoment both go through ParseDate and ParseTime, the first to name a
 * session, the second to get a point in milliseconds.
 */
#include "SiteArgs.h"

#include <cstdio>

#include "read/HistoryTime.h"

namespace zv::tool {

std::string SitePath(const std::string& argument) {
  std::string path = argument;
  // Separators are unified before the trim, so "North/Local/" gives "North\\Local"; an argument of
  // separators alone gives an empty path.
  for (char& c : path)
    if (c == '/') c = '\\';
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::optional<ReportDate> ParseDate(const std::string& text) {
  // The browser and the web viewer show dates as YYYY/MM/DD: the same date.
  std::string dashed = text;
  // The length test comes first, as it keeps indexes 4 and 7 in range. Mixed separators such as
  // "2026/01-02" stay as they are and fail below.
  if (dashed.size() == 10 && dashed[4] == '/' && dashed[7] == '/') dashed[4] = dashed[7] = '-';
  int y, m, d;
  char tail;
  // The %c is there to catch leftovers: "2026-01-021" fills all four values, so the count is 4 and
  // the text is refused.
  if (sscanf(dashed.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  if (y < kFirstYear || y > kLastYear || m < 1 || m > 12) return std::nullopt;
  // The month is already known to be 1 to 12 when DaysInMonth is asked about it.
  if (d < 1 || d > zv::archive::DaysInMonth(y, m)) return std::nullopt;
  return ReportDate{static_cast<uint8_t>(y - 2000), static_cast<uint8_t>(m),
                    static_cast<uint8_t>(d)};
}

std::string DateRule(const std::string& text) {
  return "DATE must be a date YYYY-MM-DD from " + std::to_string(kFirstYear) + "-01-01 to " +
         std::to_string(kLastYear) + "-12-31, not '" + text + "'";
}

bool ParseTime(const std::string& text, ReportStamp* stamp, int* milliseconds) {
  // Gives -1 for a character that is no digit or a range past the end, so signs and blanks are
  // refused.
  const auto digits = [&text](size_t at, size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // HH:MM, HH:MM:SS or HH:MM:SS.mmm.
  const size_t size = text.size();
  // The size is tested first: it makes sure that each separator position looked at exists.
  if ((size != 5 && size != 8 && size != 12) || text[2] != ':' ||
      (size > 5 && text[5] != ':') || (size > 8 && text[8] != '.'))
    return false;
  const int h = digits(0, 2), m = digits(3, 2);
  const int s = size > 5 ? digits(6, 2) : 0;
  const int ms = size > 8 ? digits(9, 3) : 0;
  // A second of 60 passes here, and ParseMoment refuses it for itself. Nothing is written to
  // *stamp until all parts have passed.
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60 || ms < 0) return false;
  stamp->hour = static_cast<uint8_t>(h);
  stamp->minute = static_cast<uint8_t>(m);
  stamp->second = static_cast<uint8_t>(s);
  if (milliseconds != nullptr) *milliseconds = ms;
  return true;
}

std::string TimeRule(const std::string& text) {
  return "TIME must be HH:MM, HH:MM:SS or HH:MM:SS.mmm, not '" + text + "'";
}

std::string ParseSessionArgs(const std::string& date, const std::string& time,
                             ReportStamp* stamp) {
  const auto day = ParseDate(date);
  if (!day) return DateRule(date);
  // The date is stored before the time is checked, so it is set even when the time's error is
  // returned.
  stamp->date = *day;
  return ParseTime(time, stamp) ? "" : TimeRule(time);
}

std::optional<int64_t> ParseMoment(const std::string& text) {
  constexpr size_t kDateLength = 10;  // YYYY-MM-DD
  const auto date = ParseDate(text.substr(0, kDateLength));
  if (!date) return std::nullopt;
  // A date alone means its midnight. For "2026-03-01T08:15:30.250" the time is parsed from index
  // 11 and the 250 is added at the end.
  ReportStamp stamp{*date, 0, 0, 0};
  int milliseconds = 0;
  if (text.size() > kDateLength) {
    const char between = text[kDateLength];
    if ((between != ' ' && between != 'T') ||
        !ParseTime(text.substr(kDateLength + 1), &stamp, &milliseconds) || stamp.second > 59)
      return std::nullopt;
  }
  return zv::read::StampMs(stamp) + milliseconds;
}

std::string MomentRule(const std::string& what, const std::string& text) {
  return what + " must be a date YYYY-MM-DD, maybe with a time HH:MM, HH:MM:SS or HH:MM:SS.mmm "
         "after a space, "
         "from " + std::to_string(kFirstYear) + " to " + std::to_string(kLastYear) + ", not '" +
         text + "'";
}

std::string FormatDate(const ReportDate& d) {
  char text[16];
  snprintf(text, sizeof text, "%04d-%02d-%02d", 2000 + d.year, d.month, d.day);
  return text;
}

std::string FormatTime(const ReportStamp& s) {
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d", s.hour, s.minute, s.second);
  return text;
}

}  // namespace zv::tool
