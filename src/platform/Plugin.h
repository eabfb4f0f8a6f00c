// A plugin: a shared object loaded at run time from a path fixed relative to the file that
// holds some code of the caller (the library's own folder), never from a search path or the
// environment, and never unloaded (what it loads, Qt, cannot be). Stateless; any thread.
#pragma once

#include <string>

namespace zv::platform {

// Loads `relative` from the folder of the shared object (or executable) that contains
// `code`; its function `entry`, or null with the reason (the path and the loader's message)
// in *error.
void* LoadPluginEntry(const void* code, const char* relative, const char* entry,
                      std::string* error);

}  // namespace zv::platform
