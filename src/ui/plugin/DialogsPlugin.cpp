// The dialog plugin's one exported function (libzvreport-dialogs.so, which libzvreport.so
// loads): its copy of the logger forwards to the library's, then the Qt dialogs are made.
// Called on the thread that constructs the library's storage root.
#include <cstring>

#include "foundation/Version.h"
#include "foundation/ZvLogger.h"
#include "library/ZvReportDialogs.h"

extern "C" __attribute__((visibility("default"))) CZvReportDialogs* ZvReportDialogsCreate(
    const ZvReportDialogsHost* host) {
  if (host == nullptr || host->version == nullptr ||
      strcmp(host->version, zv::foundation::Version()) != 0)
    return nullptr;
  CZvLogger::ForwardTo(host->log, host->logLevel, host->logFlags);
  std::string unused;
  return CreateReportDialogs(&unused).release();
}
