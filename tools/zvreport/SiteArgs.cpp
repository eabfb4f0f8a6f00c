#include "SiteArgs.h"

#include <cstdio>

#include "read/HistoryTime.h"

namespace zv::tool {

std::string SitePath(const std::string& argument) {
  std::string path = argument;
  for (char& c : path)
    if (c == '/') c = '\\';
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::optional<ReportDate> ParseDate(const std::string& text) {
  int y, m, d;
  char tail;
  if (sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  if (y < kFirstYear || y > kLastYear || m < 1 || m > 12) return std::nullopt;
  if (d < 1 || d > zv::archive::DaysInMonth(y, m)) return std::nullopt;
  return ReportDate{static_cast<uint8_t>(y - 2000), static_cast<uint8_t>(m),
                    static_cast<uint8_t>(d)};
}

std::string DateRule(const std::string& text) {
  return "DATE must be a date YYYY-MM-DD from " + std::to_string(kFirstYear) + "-01-01 to " +
         std::to_string(kLastYear) + "-12-31, not '" + text + "'";
}

bool ParseTime(const std::string& text, ReportStamp* stamp) {
  int h, m, s;
  char tail;
  if (sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) != 3) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60) return false;
  stamp->hour = static_cast<uint8_t>(h);
  stamp->minute = static_cast<uint8_t>(m);
  stamp->second = static_cast<uint8_t>(s);
  return true;
}

std::optional<int64_t> ParseMoment(const std::string& text) {
  constexpr size_t kDateLength = 10;  // YYYY-MM-DD
  const auto date = ParseDate(text.substr(0, kDateLength));
  if (!date) return std::nullopt;
  ReportStamp stamp{*date, 0, 0, 0};
  if (text.size() > kDateLength) {
    const char between = text[kDateLength];
    std::string time = text.substr(kDateLength + 1);
    if (time.size() == 5) time += ":00";  // HH:MM
    if ((between != ' ' && between != 'T') || time.size() != 8 || !ParseTime(time, &stamp) ||
        stamp.second > 59)
      return std::nullopt;
  }
  return zv::read::StampMs(stamp);
}

std::string MomentRule(const std::string& what, const std::string& text) {
  return what + " must be a date YYYY-MM-DD, maybe with a time HH:MM or HH:MM:SS after a space, "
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
