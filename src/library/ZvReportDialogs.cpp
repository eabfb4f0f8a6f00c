#include "library/ZvReportDialogs.h"

// The default for a program without the UI; the UI objects and the shared library's plugin
// loader define the strong symbol.
__attribute__((weak)) std::unique_ptr<CZvReportDialogs> CreateReportDialogs(std::string* why) {
  *why = "This build has no user interface (built without ZVREPORT_UI)";
  return nullptr;
}
