/*
 * Runs the export as a chain in which each step returns its own exit code on failure, so the
 * output is not touched until the session has been read and zipped in full.
 */
#include "ExportCommand.h"

#include <cstdio>

#include "OpenStation.h"
#include "ReadSteps.h"
#include "SessionExport.h"

namespace zv::tool {

int RunExport(const ReadOptions& options, const std::string& site, const std::string& date,
              const std::string& time, const std::string& output) {
  std::string path;
  ReportStamp stamp{};
  ReadStation station(Timeout(options));
  if (int failed = OpenSession(station, options, site, date, time, &path, &stamp)) return failed;
  SessionExport session;
  const std::string what = "the session " + Where(path, stamp);
  int result = session.Read(station.Reader(), path, stamp);
  if (result != RESULT_DONE) return ReadFailed(result, what);
  if (NothingCached(station, session.Empty())) return FailNothingCached(station, what);
  // A missing picture is only a warning: it does not change the exit code, and the zip is still
  // made.
  for (int32_t number : session.Missing())
    fprintf(stderr, "zvreport: picture %d of %s is not there; the export goes without it\n",
            static_cast<int>(number), what.c_str());
  std::string error;
  const std::optional<platform::TempFile> zip = session.Zip(station.Reader().Site(), &error);
  if (!zip) return Fail(what + ": " + error);
  const int written = WriteOutputParts(
      [&zip](const OutputWrite& write) { return zip->Read(0, zip->Size(), write); }, output,
      "the export");
  // A write error takes precedence; only after a complete write does Finish give the station's own
  // exit code.
  return written != 0 ? written : Finish(station);
}

}  // namespace zv::tool
