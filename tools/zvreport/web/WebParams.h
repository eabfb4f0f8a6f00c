// The checks of a web request's query parameters, shared by every /api endpoint: each returns
// the parameter's value or throws BadParam, which WebApi answers with 400 and its message.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "WebApi.h"
#include "format/ReportFormat.h"

namespace zv::tool::web {

// A parameter that fails its check: the message of the 400 answer to give instead.
struct BadParam {
  std::string message;
};

// The one value of a parameter; nullopt when absent. Given twice it is refused.
std::optional<std::string> Param(const ApiParams& params, const std::string& name);
// The one value, not empty.
std::string Required(const ApiParams& params, const std::string& name);
// A site path as the read API takes it: names joined by '/' or '\\', none empty, "." or
// "..", no control characters, valid UTF-8, at most 259 bytes. Empty only when allowed (the
// top of the tree).
std::string SiteParam(const ApiParams& params, const std::string& name, bool optional);
// "date" as YYYY-MM-DD.
ReportDate DateParam(const ApiParams& params);
// "date" and "time" (HH:MM:SS): a session's stamp.
ReportStamp StampParam(const ApiParams& params);
// A count or index: decimal digits only, at most `limit`.
std::optional<long long> NumberParam(const ApiParams& params, const std::string& name,
                                     long long limit);

}  // namespace zv::tool::web
