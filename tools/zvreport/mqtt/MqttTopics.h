// The topics the station publishes its events on: PREFIX/SITE/event, PREFIX/SITE/snapshot and
// PREFIX/status. A site path's names (joined by '\\' in the read API) become topic levels
// joined by '/', each name as UTF-8 (as the JSON's "site" writes it), with the characters a
// topic level cannot carry written as '%' and two upper-case hex digits per UTF-8 byte: '%'
// itself, '/', the wildcards '+' and '#', and the control characters (U+0000 to U+001F,
// U+007F to U+009F). So `North\Gate #2` is `North/Gate %232`, and a subscriber finds each
// name again by undoing the escapes. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zv::tool::mqtt {

// One name as one topic level.
std::string TopicLevel(std::string_view name);
// A site path as topic levels.
std::string SiteTopic(std::string_view sitePath);

// The default prefix: zvreport/<station name as one level>.
std::string DefaultPrefix(std::string_view stationName);
// Empty when the prefix can begin a topic, else the reason: it must be a topic name (no '+'
// or '#', valid UTF-8, no NUL) without a '/' at either end.
std::string CheckPrefix(const std::string& prefix);

std::string EventTopic(const std::string& prefix, std::string_view sitePath);
std::string SnapshotTopic(const std::string& prefix, std::string_view sitePath);
std::string StatusTopic(const std::string& prefix);

}  // namespace zv::tool::mqtt
