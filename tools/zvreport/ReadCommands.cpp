/*
 * Answers the read subcommands, and defines the shared steps they are built from. A command checks
 * its arguments, opens the station at the site, and reads through the station's reader. It then
 * asks NothingCached before it takes an empty or failed result at face value. Lists end in Finish
 * and pictures in WritePicture, and these choose the exit code. Argument errors return before the
 * station is opened, so a mistyped date costs no wait for a remote site.
 */
#include "ReadCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "JsonOutput.h"
#include "OpenStation.h"
#include "ReadSteps.h"
#include "read/SessionRead.h"
#include "SiteArgs.h"
#include "SessionListing.h"
#include "SiteCheck.h"
#include "TextOutput.h"
#include "format/ReportFormat.h"
#include "images/JpegMarkers.h"
#include "platform/AtomicFile.h"
#include "zvreport/ZvImageJPEG.h"

namespace zv::tool {

using nlohmann::json;
using namespace zv::archive;

// Fractions of a second count down to the millisecond and the rest is cut off: 0.25 gives 250 ms,
// 0.0004 gives 0.
std::chrono::milliseconds Timeout(const ReadOptions& o) {
  return std::chrono::milliseconds(static_cast<long long>(o.timeoutSeconds * 1000));
}

int Fail(const std::string& message) {
  fprintf(stderr, "zvreport: %s\n", message.c_str());
  return kExitError;
}

int Usage(const std::string& message) {
  Fail(message);
  return kExitUsage;
}

void FlagIncomplete(const std::string& away) {
  fprintf(stderr, "zvreport: %s: this answer is what its cache holds and may be incomplete\n",
          away.c_str());
}

// An empty result from a site that was reached is a real answer; from a cache alone it only shows
// that the cache has nothing. Ask after the read, since the connection can drop while it runs.
bool NothingCached(ReadStation& station, bool empty) {
  return empty && station.Reader().Site().CacheOnly();
}
int FailNothingCached(ReadStation& station, const std::string& what) {
  return Fail(what + ": " + station.Reader().Site().Away() + " and its cache holds nothing of it");
}

// count covers all the damaged events, named just those listed one by one. With a count of 12 and
// 10 named, ten lines are followed by "2 more damaged events".
bool FlagDamaged(const DamagedEvents& damaged, const std::string& where) {
  for (const auto& [index, time] : damaged.named)
    fprintf(stderr, "zvreport: event %lld of %s is damaged: its time %s is impossible\n",
            static_cast<long long>(index), where.c_str(), time.c_str());
  // The size is cast to a signed type before the subtraction: in unsigned arithmetic a count below
  // it would wrap to a huge number and pass the test for more than 0.
  const auto more = damaged.count - static_cast<int64_t>(damaged.named.size());
  if (more > 0)
    fprintf(stderr, "zvreport: %lld more damaged events in %s\n", static_cast<long long>(more),
            where.c_str());
  return damaged.count > 0;
}

// Looks at the site as it stands once the reads are over, so it belongs at the end of a command,
// after the answer has been printed.
int Finish(ReadStation& station) {
  const SiteWatch& site = station.Reader().Site();
  if (!site.CacheOnly()) return 0;
  FlagIncomplete(site.Away());
  return kExitIncomplete;
}

// Damage outranks an incomplete answer: the line about the cache is still printed, but the exit
// code is kExitDamaged either way.
int FailDamaged(ReadStation& station, const std::string& what) {
  fprintf(stderr, "zvreport: %s is damaged: %s\n", what.c_str(), zv::images::kNoJpegMarkers);
  const SiteWatch& site = station.Reader().Site();
  if (site.CacheOnly()) FlagIncomplete(site.Away());
  return kExitDamaged;
}

int ReadFailed(int result, const std::string& what) {
  return Fail(what + ": " + DescribeResult(result));
}

// argument is the site as the user typed it, path what SitePath made of it. The site is waited for
// before MissingSite looks it up, so a remote site has had its chance to connect by then.
bool OpenAt(ReadStation& station, const ReadOptions& options, const std::string& argument,
            const std::string& path) {
  if (!OpenForCommand(station, options.archive)) return false;
  station.WaitForSite(path);
  // RunSites lets an empty path through; it names no site, so there is nothing to look up and
  // opening the station is enough.
  if (path.empty()) return true;
  const std::string missing = MissingSite(station, argument, path);
  if (missing.empty()) return true;
  Fail(missing);
  return false;
}

// Returns 0 or an exit code, so that callers can write "if (int failed = OpenSession(...)) return
// failed". The path and stamp may be filled in even when a later step fails, so use them after a 0
// only.
int OpenSession(ReadStation& station, const ReadOptions& options, const std::string& site,
                const std::string& date, const std::string& time, std::string* path,
                ReportStamp* stamp) {
  const std::string rule = ParseSessionArgs(date, time, stamp);
  if (!rule.empty()) return Usage(rule);
  *path = SitePath(site);
  if (path->empty()) return Usage("SITE must name a site, such as Local");
  if (!OpenAt(station, options, site, *path)) return kExitError;
  const std::string missing = MissingSession(station, *path, *stamp);
  return missing.empty() ? 0 : Fail(missing);
}

std::string Where(const std::string& path, const ReportStamp& s) {
  return path + " " + FormatDate(s.date) + " " + FormatTime(s);
}

int WriteOutput(const void* data, size_t size, const std::string& output,
                const std::string& what) {
  return WriteOutputParts(
      [&](const OutputWrite& write) {
        return write(std::string_view(static_cast<const char*>(data), size));
      },
      output, what);
}

int WriteOutputParts(const std::function<bool(const OutputWrite& write)>& produce,
                     const std::string& output, const std::string& what) {
  // An error of 0 means that a step failed without giving a reason; EIO takes its place, so the
  // message does not end in the text for success.
  const auto failed = [&](int error) {
    return Fail("cannot write " + what + " to '" + output + "': " + strerror(error ? error : EIO));
  };
  if (output == "-") {
    // Cleared so that a value left by some earlier call is not printed as the reason for a failure
    // here.
    errno = 0;
    const auto write = [](std::string_view part) {
      return fwrite(part.data(), 1, part.size(), stdout) == part.size();
    };
    // fwrite may do no more than fill the buffer of stdout, so an error such as a full disk can
    // first show in the flush, whose result therefore counts as well.
    if (!produce(write) || fflush(stdout) != 0) return failed(errno);
    return 0;
  }
  zv::platform::AtomicFile file;
  errno = 0;
  const auto write = [&file](std::string_view part) {
    return file.Write(part.data(), part.size());
  };
  // The steps stop at the first that fails, so Commit is reached only after produce has handed
  // over every part. errno is read while the file is still open in this scope, before its
  // destructor can change it.
  if (!file.Open(output.c_str()) || !produce(write) || !file.Commit()) return failed(errno);
  if (output != "/dev/stdout")
    fprintf(stderr, "zvreport: wrote %s to %s\n", what.c_str(), output.c_str());
  return 0;
}

namespace {

void PrintJson(const json& value) { fputs(DumpJson(value).c_str(), stdout); }

// Writes the picture's JPEG stream to output, as WriteOutput writes; a damaged picture (where
// names it) is not written: kExitDamaged.
int WritePicture(ReadStation& station, CZvImageJPEG& image, const std::string& output,
                 const std::string& what, const std::string& where) {
  BYTE* data = nullptr;
  DWORD size = 0;
  // The markers are tested first, so a picture without them is never asked for its buffer. Either
  // failure is reported as damage.
  if (!zv::images::HasJpegMarkers(image) || !image.GetBuffer(&data, &size))
    return FailDamaged(station, where);
  return WriteOutput(data, size, output, what);
}

// The number of pictures of a session, numbered from 0 without gaps, given a number it has
// none at: a search reading pictures, about log2(missing) reads.
int64_t PictureCount(ReadStation& station, const std::string& path, const ReportStamp& stamp,
                     int64_t missing) {
  // The search relies on pictures having no gaps. For missing = 10 and three pictures: 5 is none
  // (high 5), 2 is a picture (low 3), 4 is none (high 4), 3 is none (high 3), and the answer is 3.
  CZvImageJPEG image;
  int64_t low = 0, high = missing;  // every number below low is a picture, high is none
  while (low < high) {
    // Half the distance is added to low because low + high could overflow for a very large missing
    // number.
    const int64_t middle = low + (high - low) / 2;
    if (station.Reader().Picture(path, stamp, middle, &image) == RESULT_DONE) low = middle + 1;
    else high = middle;
  }
  return low;
}

}  // namespace

int RunSites(const ReadOptions& options, const std::string& path) {
  ReadStation station(Timeout(options));
  if (!OpenAt(station, options, path, SitePath(path))) return kExitError;
  std::vector<std::string> sites;
  int result = station.Reader().Sites(SitePath(path), &sites);
  const std::string what = "sites of '" + path + "'";
  if (result != RESULT_DONE) return ReadFailed(result, what);
  // An empty list from a site that was reached is no error: nothing is listed and the command
  // still ends in Finish.
  if (NothingCached(station, sites.empty())) return FailNothingCached(station, what);
  if (options.json) {
    PrintJson(SitesJson(sites));
  } else {
    for (const auto& site : sites) printf("%s\n", TerminalText(site).c_str());
  }
  return Finish(station);
}

int RunDates(const ReadOptions& options, const std::string& site) {
  std::string path = SitePath(site);
  if (path.empty()) return Usage("SITE must name a site, such as Local");
  ReadStation station(Timeout(options));
  if (!OpenAt(station, options, site, path)) return kExitError;
  std::vector<ReportDate> dates;
  int result = station.Reader().Dates(path, &dates);
  if (result != RESULT_DONE) return ReadFailed(result, "dates of " + path);
  // As in RunSites, no dates at a site that was reached is a complete answer, whereas RunSessions
  // treats an empty list as an error.
  if (NothingCached(station, dates.empty())) return FailNothingCached(station, "dates of " + path);
  if (options.json) PrintJson(DatesJson(dates));
  else for (const auto& d : dates) printf("%s\n", FormatDate(d).c_str());
  return Finish(station);
}

int RunSessions(const ReadOptions& options, const std::string& site, const std::string& date) {
  std::string path = SitePath(site);
  if (path.empty()) return Usage("SITE must name a site, such as Local");
  auto d = ParseDate(date);
  if (!d) return Usage(DateRule(date));
  ReadStation station(Timeout(options));
  if (!OpenAt(station, options, site, path)) return kExitError;
  // No time was given, so the stamp holds the date with zeros, and false replaces the default
  // argument that OpenSession relies on.
  const std::string missing = MissingSession(station, path, ReportStamp{*d, 0, 0, 0}, false);
  if (!missing.empty()) return Fail(missing);
  std::vector<ReportStamp> stamps;
  int result = station.Reader().Sessions(path, *d, &stamps);
  if (result != RESULT_DONE) return ReadFailed(result, "sessions of " + path + " " + date);
  // The cache is asked about before the plain test for an empty list below; the other way round, a
  // site that was away would be reported as having recorded nothing on that date.
  if (NothingCached(station, stamps.empty()))
    return FailNothingCached(station, "sessions of " + path + " " + date);
  if (stamps.empty()) return Fail("no sessions recorded at " + path + " on " + date);
  if (options.json) PrintJson(SessionsJson(stamps));
  else for (const auto& s : stamps) printf("%s\n", FormatTime(s).c_str());
  return Finish(station);
}

int RunRecords(const ReadOptions& options, const std::string& kind, const std::string& site,
               const std::string& date, const std::string& time) {
  std::string path;
  ReportStamp stamp{};
  ReadStation station(Timeout(options));
  if (int failed = OpenSession(station, options, site, date, time, &path, &stamp)) return failed;
  const std::string what = kind + " of " + Where(path, stamp);
  // Any kind other than "filters" and "sensors" is read as events, so an unknown word has to be
  // turned down by the caller.
  SessionListing listing(station.Reader(), path, stamp,
                         kind == "filters"   ? SessionListing::Kind::kFilters
                         : kind == "sensors" ? SessionListing::Kind::kSensors
                                             : SessionListing::Kind::kEvents,
                         options.json);
  int result = listing.Start();
  if (result != RESULT_DONE) return ReadFailed(result, what);
  if (NothingCached(station, listing.Empty())) return FailNothingCached(station, what);
  // Printed a page at a time, as read.
  std::string part;
  for (bool last = false; !last;) {
    part.clear();
    result = listing.Next(&part, &last);
    if (result != RESULT_DONE) {
      // Pages already read may still be in the buffer of stdout; they are pushed out before the
      // error line goes to stderr.
      fflush(stdout);
      return ReadFailed(result, what);
    }
    if (fwrite(part.data(), 1, part.size(), stdout) != part.size()) break;
  }
  // Asked after the loop, when the pages have been read and the damage in them has been seen.
  const bool damaged = FlagDamaged(listing.Damaged(), Where(path, stamp));
  // Finish runs even when events were damaged, so that its line about an incomplete answer is
  // printed too; the damage then decides the exit code.
  const int finished = Finish(station);
  return damaged ? kExitDamaged : finished;
}

int RunPicture(const ReadOptions& options, const std::string& site, const std::string& date,
               const std::string& time, long long number, const std::string& output) {
  std::string path;
  ReportStamp stamp{};
  // Apart from being a usage error, a negative number would break PictureCount, which takes it as
  // the upper end of its search.
  if (number < 0) return Usage("NUMBER must be 0 or more");
  ReadStation station(Timeout(options));
  if (int failed = OpenSession(station, options, site, date, time, &path, &stamp)) return failed;
  CZvImageJPEG image;
  int result = station.Reader().Picture(path, stamp, number, &image);
  const std::string what = "picture " + std::to_string(number) + " of " + Where(path, stamp);
  // RESULT_FAILED is taken to mean that the session has no such picture. The cache is ruled out
  // first, because a count made from a partial cache would not be the session's own.
  if (NothingCached(station, result == RESULT_FAILED)) return FailNothingCached(station, what);
  if (result == RESULT_FAILED) {
    // The count turns the refusal into a hint: asking for picture 7 of a session with three gives
    // "(pictures 0-2)".
    const int64_t count = PictureCount(station, path, stamp, number);
    return Fail("no picture " + std::to_string(number) + " in the session " + Where(path, stamp) +
                (count == 0   ? " (it has no pictures)"
                 : count == 1 ? " (picture 0)"
                              : " (pictures 0-" + std::to_string(count - 1) + ")"));
  }
  if (result != RESULT_DONE) return ReadFailed(result, what);
  return WritePicture(station, image, output, "picture " + std::to_string(number), what);
}

int RunBackground(const ReadOptions& options, const std::string& site, const std::string& date,
                  const std::string& time, const std::string& output) {
  std::string path;
  ReportStamp stamp{};
  ReadStation station(Timeout(options));
  if (int failed = OpenSession(station, options, site, date, time, &path, &stamp)) return failed;
  CZvImageJPEG image;
  int result = station.Reader().Background(path, stamp, &image);
  const std::string what = "background of " + Where(path, stamp);
  // The same order as in RunPicture: away with nothing cached, then no background, then any other
  // failure with its own text.
  if (NothingCached(station, result == RESULT_FAILED)) return FailNothingCached(station, what);
  if (result == RESULT_FAILED) return Fail("no background in the session " + Where(path, stamp));
  if (result != RESULT_DONE) return ReadFailed(result, what);
  return WritePicture(station, image, output, "background", what);
}

}  // namespace zv::tool
