// libzvreport.so's CreateReportDialogs: the dialogs of the plugin beside the library, loaded
// once per process (the first storage root) and kept. Part of the shared library only.
#include "foundation/Version.h"
#include "foundation/ZvLogger.h"
#include "library/ZvReportDialogs.h"
#include "platform/Plugin.h"

namespace {

struct Plugin {
  decltype(&ZvReportDialogsCreate) create = nullptr;
  std::string error;
};

// The local static runs the load on the first call only, and concurrent first callers wait for it.
// A failed load is kept too, so a plugin installed later is found only after the process restarts.
const Plugin& LoadedPlugin() {
  static const Plugin plugin = [] {
    Plugin p;
    // The address of a function in this library tells the loader whose folder the relative plugin
    // path starts from.
    p.create = reinterpret_cast<decltype(&ZvReportDialogsCreate)>(zv::platform::LoadPluginEntry(
        reinterpret_cast<const void*>(&LoadedPlugin), kReportDialogsPlugin, kReportDialogsEntry,
        &p.error));
    return p;
  }();
  return plugin;
}

}  // namespace

std::unique_ptr<CZvReportDialogs> CreateReportDialogs(std::string* why) {
  const Plugin& plugin = LoadedPlugin();
  if (plugin.create == nullptr) {
    *why = "The report browser is not installed (install the zvreport-browser package): " +
           plugin.error;
    return nullptr;
  }
  CZvLogger::Init(nullptr);
  // Lives on this stack frame only, so the plugin must copy whatever it needs after the call;
  // level and flags are the values at this moment.
  const ZvReportDialogsHost host{zv::foundation::Version(), &CZvLogger::LogV,
                                 CZvLogger::GetLevel(), CZvLogger::GetFlags()};
  std::unique_ptr<CZvReportDialogs> dialogs(plugin.create(&host));
  if (!dialogs)
    *why = std::string("The report browser installed is not of this library's version ") +
           zv::foundation::Version() + " (install the zvreport-browser package of that version)";
  return dialogs;
}
