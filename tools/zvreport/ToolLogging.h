// Where the tool keeps its logger settings and log: the INI at
// "$XDG_CONFIG_HOME/zvreport/zvreport.ini" (default ~/.config) and the log at
// "$XDG_STATE_HOME/zvreport/zvreport.log" (default ~/.local/state), or in $STATE_DIRECTORY when
// systemd gives the service one (the INI too when the service has no config folder); never
// beside the executable. Log lines meant for standard output go to standard error, which the
// tool keeps for messages, so that standard output carries only the answer (JSON, a picture).
// Called once by main on the main thread before anything logs.
#pragma once

namespace zv::tool {

void InitToolLogging();

}  // namespace zv::tool
