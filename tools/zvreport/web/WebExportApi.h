// GET /api/export?site=&date=&time=: a session as one zip (SessionExport), made in a nameless
// temporary file and answered from it, its length known, as a download (application/zip,
// attachment SITE_YYYY-MM-DD_HH-MM-SS.zip) with the incomplete header when a remote site
// answered from its cache alone. Bad parameters throw BadParameter (400); a session that is
// not there answers 404. Called by WebApi on a server worker thread, with the reader the
// request borrowed.
#pragma once

#include "WebApi.h"
#include "read/StationReader.h"

namespace zv::tool::web {

ApiAnswer ExportAnswer(read::StationReader& station, const ApiParams& params);

}  // namespace zv::tool::web
