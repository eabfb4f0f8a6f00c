/*
 * Finds out which part of a requested site, date or session does not exist and words the error
 * with the names that do. MissingSite walks down the path one level at a time, and MissingSession
 * looks for the date before the session, so the message names the first part that fails. Both ask
 * the station's reader, and when its answer cannot settle the question they return an empty
 * string, which callers see as no error.
 */
#include "SiteCheck.h"

#include <algorithm>
#include <vector>

#include "SiteArgs.h"

namespace zv::tool {
namespace {

constexpr size_t kListedAtMost = 10;

// "a, b, c" (at most kListedAtMost, then "...").
template <class T, class Format>
std::string List(const std::vector<T>& items, Format format) {
  std::string text;
  for (size_t i = 0; i < items.size() && i < kListedAtMost; ++i)
    text += (i ? ", " : "") + format(items[i]);
  if (items.size() > kListedAtMost) text += ", ...";
  return text;
}

// The last component of a site path ("North\\Local" gives "Local").
std::string LastName(const std::string& path) {
  // A path without a separator is its own last name.
  const size_t at = path.rfind('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string MissingSite(ReadStation& station, const std::string& argument,
                        const std::string& path) {
  std::string parent;
  size_t start = 0;
  // For "North\\Local" the passes cover 0 to 5 and 6 to 11, then start is 12, past the size, and
  // the loop ends. An empty path still gets one pass with an empty name, so it is looked up like
  // any other.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('\\', start), path.size());
    const std::string name = path.substr(start, end - start);
    const std::string child = parent.empty() ? name : parent + "\\" + name;
    std::vector<std::string> sites;
    const int result = station.Reader().Sites(parent, &sites);
    // A remote site that could not be reached lists what its cache holds: nothing to judge by.
    if (result != RESULT_DONE || (sites.empty() && station.Reader().Site().CacheOnly())) return "";
    // The listed sites are compared as whole paths, so child carries its parents; LastName
    // shortens them for the message only.
    if (std::find(sites.begin(), sites.end(), child) == sites.end()) {
      std::string message = "no site '" + argument + "'";
      auto names = [](const std::string& site) { return LastName(site); };
      if (parent.empty()) {
        message += "; the sites are " + List(sites, names);
        const std::string local = station.LocalName();
        if (name == "Local" && local != "Local")
          message += " (this station's own site is called '" + local + "' in report.dat)";
      } else if (sites.empty()) {
        message += "; '" + parent + "' has no sites below it";
      } else {
        message += "; the sites below '" + parent + "' are " + List(sites, names);
      }
      // The whole finished message is converted, so the parent path and the listed names show '/'
      // whatever the user typed.
      for (char& c : message)
        if (c == '\\') c = '/';
      return message;
    }
    parent = child;
    start = end + 1;
  }
  return "";
}

std::string MissingSession(ReadStation& station, const std::string& path,
                           const ReportStamp& stamp, bool withSession) {
  std::vector<ReportDate> dates;
  // Unlike in MissingSite, a list noted as cache only is not judged even when it has entries,
  // since the wanted date may be missing from it.
  if (station.Reader().Dates(path, &dates) != RESULT_DONE || station.Reader().Site().CacheOnly())
    return "";
  const std::string day = FormatDate(stamp.date);
  // Dates are matched in their printed form, the same form the message lists.
  auto sameDate = [&](const ReportDate& d) { return FormatDate(d) == day; };
  if (std::none_of(dates.begin(), dates.end(), sameDate)) {
    if (dates.empty()) return "no date " + day + " at " + path + ": nothing is recorded there";
    return "no date " + day + " at " + path + "; the dates are " +
           List(dates, [](const ReportDate& d) { return FormatDate(d); });
  }
  if (!withSession) return "";
  std::vector<ReportStamp> sessions;
  if (station.Reader().Sessions(path, stamp.date, &sessions) != RESULT_DONE) return "";
  const std::string time = FormatTime(stamp);
  // The match is on hour, minute and second, as printed; the date is already fixed by the Sessions
  // call.
  auto sameTime = [&](const ReportStamp& s) { return FormatTime(s) == time; };
  if (std::none_of(sessions.begin(), sessions.end(), sameTime))
    return "no session " + time + " at " + path + " on " + day + "; the sessions are " +
           List(sessions, [](const ReportStamp& s) { return FormatTime(s); });
  return "";
}

}  // namespace zv::tool
