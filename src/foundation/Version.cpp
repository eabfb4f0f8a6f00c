/*
 * Returns the ZVREPORT_VERSION string literal that the build defines as a macro.
 */
#include "foundation/Version.h"

namespace zv::foundation {

const char* Version() { return ZVREPORT_VERSION; }

}  // namespace zv::foundation
