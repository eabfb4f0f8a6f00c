// The checks of the web API's query parameters, shared by its endpoints: each returns the
// value or throws BadParameter, which WebApi::Handle answers with 400 before anything is read;
// and the answers every endpoint gives (JSON, a failed read's status). Pure functions; any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebApi.h"
#include "format/ReportFormat.h"

namespace zv::tool::web {

// A parameter that fails its check: the message of the 400 answer.
struct BadParameter {
  std::string message;
};

// The one value of a parameter; nullopt when absent. Given twice it is refused.
std::optional<std::string> Param(const ApiParams& params, const std::string& name);
// Every value of a repeatable parameter, in the order given.
std::vector<std::string> Params(const ApiParams& params, const std::string& name);
// The one value, which must be there and not empty.
std::string Required(const ApiParams& params, const std::string& name);
bool ValidUtf8(std::string_view s);
// A site path as the read API takes it: names joined by '/' or '\\', none empty, "." or
// "..", no control characters, valid UTF-8, at most 259 bytes. Empty only when allowed (the
// top of the tree). SiteText checks one value of parameter `name`.
std::string SiteParam(const ApiParams& params, const std::string& name, bool optional);
std::string SiteText(const std::string& name, const std::string& text);
// "date" (YYYY-MM-DD), and "date" with "time" (HH:MM:SS).
ReportDate DateParam(const ApiParams& params);
ReportStamp StampParam(const ApiParams& params);
// A count or index: decimal digits only, at most `limit`.
std::optional<long long> NumberParam(const ApiParams& params, const std::string& name,
                                     long long limit);
// A moment of the history, DATE[ TIME] (read::HistoryTime milliseconds); nullopt when absent
// or empty.
std::optional<int64_t> MomentParam(const ApiParams& params, const std::string& name);

ApiAnswer JsonAnswer(const nlohmann::json& value);
// The status of a failed read.
ApiAnswer ReadError(int result, const std::string& what);

}  // namespace zv::tool::web
