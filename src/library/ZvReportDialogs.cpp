#include "library/ZvReportDialogs.h"

// The default for a build without the UI library; the UI library defines the strong symbol.
__attribute__((weak)) std::unique_ptr<CZvReportDialogs> CreateReportDialogs() { return nullptr; }
