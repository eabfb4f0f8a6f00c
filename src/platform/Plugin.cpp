/*
 * Turns a code address into the folder of its binary, then loads a library relative to it and
 * looks up one symbol.
 */
#include "platform/Plugin.h"

#include <dlfcn.h>

namespace zv::platform {

void* LoadPluginEntry(const void* code, const char* relative, const char* entry,
                      std::string* error) {
  Dl_info info{};
  if (dladdr(code, &info) == 0 || info.dli_fname == nullptr) {
    *error = "the library's own path is not known";
    return nullptr;
  }
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  // Code in /opt/a/libx.so with relative "p/q.so" gives /opt/a/p/q.so; without a slash, "./" keeps
  // dlopen from searching library paths.
  path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + relative;
  // RTLD_NOW makes unresolved symbols fail here, not at a later call.
  void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    const char* why = dlerror();
    *error = why ? why : path + ": cannot be loaded";
    return nullptr;
  }
  void* function = dlsym(plugin, entry);
  if (function == nullptr) {
    *error = path + ": no " + entry;
    dlclose(plugin);
    return nullptr;
  }
  // The handle stays open because dlclose could unmap the returned function.
  return function;
}

}  // namespace zv::platform
