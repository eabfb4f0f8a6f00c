// The per-user folders of the XDG base directory layout that a program keeps its files in:
// settings under $XDG_CONFIG_HOME (default ~/.config), state such as logs under
// $XDG_STATE_HOME (default ~/.local/state) and what can be fetched again under $XDG_CACHE_HOME
// (default ~/.cache); a variable that is unset, empty or relative is
// ignored, as the layout asks. Stateless; callable from any thread.
#pragma once

#include <string>

namespace zv::platform {

// "<config home>/<program>", "<state home>/<program>" and "<cache home>/<program>"; empty when
// neither the variable nor HOME gives a folder. Nothing is created.
std::string XdgConfigFolder(const char* program);
std::string XdgStateFolder(const char* program);
std::string XdgCacheFolder(const char* program);

// Creates `path` and the folders above it that are missing (mode 0700 for new ones, as the
// layout asks). True when it is a folder at the end.
bool MakeFolders(const std::string& path);

// True when a file can be created in folder `path` (it exists and is writable).
bool FolderWritable(const std::string& path);

}  // namespace zv::platform
