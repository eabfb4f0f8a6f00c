// `zvreport export SITE DATE TIME -o FILE.zip`: takes a session away as one zip
// (SessionExport), made in a temporary file and copied from there to FILE, which is written
// whole or not at all. Exit codes as the read commands': 0, 1 an error, 2 a bad command line,
// 3 when a remote site answered from its cache alone (the zip is written, and stderr says it
// may be incomplete). Runs on the tool's main thread.
#pragma once

#include <string>

#include "ReadCommands.h"

namespace zv::tool {

int RunExport(const ReadOptions& options, const std::string& site, const std::string& date,
              const std::string& time, const std::string& output);

}  // namespace zv::tool
