#include "ToolLogging.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/ZvLogger.h"
#include "platform/XdgFolders.h"

namespace zv::tool {
namespace {

// The first folder of $STATE_DIRECTORY (systemd's StateDirectory=, a ':'-separated list).
std::string ServiceStateFolder() {
  const char* value = getenv("STATE_DIRECTORY");
  if (value == nullptr || value[0] != '/') return "";
  const std::string list = value;
  return list.substr(0, list.find(':'));
}

}  // namespace

void InitToolLogging() {
  CZvLogger::SetConsoleOutput(STDERR_FILENO);
  const std::string config = zv::platform::XdgConfigFolder("zvreport");
  std::string state = ServiceStateFolder();
  if (state.empty()) state = zv::platform::XdgStateFolder("zvreport");
  // Without a home folder the logger keeps its host default; a state folder that cannot be
  // made leaves the log file out (FILE names a folder that is not there) but not stderr.
  if (!zv::platform::MakeFolders(config)) return;
  zv::platform::MakeFolders(state);
  const std::string ini = config + "/zvreport.ini";
  const std::string log = state + "/zvreport.log";
  CZvLogger::Init(ini.c_str(), log.c_str());
}

}  // namespace zv::tool
