/*
 * Parses and checks the parameters first, so a bad one throws before the station is asked for
 * anything, then waits for the site, reads the session and zips it into a temporary file that the
 * answer takes over. Each failure returns early, its text opening with the same description of the
 * session.
 */
#include "WebExportApi.h"

#include "OpenStation.h"
#include "SessionExport.h"
#include "SiteArgs.h"
#include "WebParams.h"

namespace zv::tool::web {

ApiAnswer ExportAnswer(read::StationReader& station, const ApiParams& params) {
  const std::string path = SiteParam(params, "site", false);
  const ReportStamp stamp = StampParam(params);
  station.WaitForSite(path);
  const SiteWatch& site = station.Reader().Site();
  const std::string what =
      "the session " + path + " " + FormatDate(stamp.date) + " " + FormatTime(stamp);
  SessionExport session;
  const int result = session.Read(station.Reader(), path, stamp);
  if (result != RESULT_DONE) return ReadError(result, what);
  // An empty session from the cache alone does not show that the site has none, hence 503; with
  // the site reached, an empty session still goes on to be zipped.
  if (session.Empty() && site.CacheOnly())
    return ErrorAnswer(503, what + ": " + site.Away() + " and its cache holds nothing of it");
  std::string error;
  std::optional<platform::TempFile> zip = session.Zip(site, &error);
  if (!zip) return ErrorAnswer(500, what + ": " + error);
  ApiAnswer answer;
  answer.contentType = "application/zip";
  answer.file = std::make_shared<platform::TempFile>(std::move(*zip));
  answer.attachment = SessionExport::FileName(path, stamp);
  if (site.CacheOnly())
    answer.incomplete = site.Away() + ": this answer is what its cache holds and may be incomplete";
  return answer;
}

}  // namespace zv::tool::web
