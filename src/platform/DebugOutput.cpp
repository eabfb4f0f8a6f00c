/*
 * Passes text to syslog as an argument, so percent signs in it are not read as formats; null is
 * ignored.
 */
#include "platform/DebugOutput.h"

#include <syslog.h>

namespace zv::platform {

void DebugOutput(const char* text) {
  if (text != nullptr) syslog(LOG_DEBUG, "%s", text);
}

}  // namespace zv::platform
