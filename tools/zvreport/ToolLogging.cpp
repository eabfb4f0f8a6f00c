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
  std::string state = ServiceStateFolder();
  if (state.empty()) state = zv::platform::XdgStateFolder("zvreport");
  const bool stateMade = zv::platform::MakeFolders(state);
  std::string config = zv::platform::XdgConfigFolder("zvreport");
  // A service without a home of its own (systemd's DynamicUser) keeps the INI with its state.
  if (!zv::platform::MakeFolders(config)) config = stateMade ? state : "";
  // Without either the logger keeps its host default (its own fallback to the state folder).
  if (config.empty()) return;
  const std::string ini = config + "/zvreport.ini";
  const std::string log = state + "/zvreport.log";
  CZvLogger::Init(ini.c_str(), log.c_str());
}

}  // namespace zv::tool
