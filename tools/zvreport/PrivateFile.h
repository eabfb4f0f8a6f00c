// Files that hold a secret (the web viewer's token, the MQTT password): read only when no one
// but their owner may read or write them, so that a secret left readable is refused before it
// is used. Any thread.
#pragma once

#include <optional>
#include <string>

namespace zv::tool {

// The start of the file, at most 4 KiB (a secret is one short line); nullopt with one error
// line printed, naming it as `what` ("token file"), when it cannot be read or group or others
// may read or write it (chmod 600).
std::optional<std::string> ReadPrivateFile(const std::string& path, const std::string& what);

}  // namespace zv::tool
