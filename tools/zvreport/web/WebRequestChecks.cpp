#include "WebRequestChecks.h"

#include "WebAccess.h"

namespace zv::tool::web {

std::optional<Refusal> WebRequestChecks::CheckHead(const WebRequest& request) {
  if (request.method != "GET" && request.method != "HEAD")
    return Refusal{ErrorAnswer(405, "only GET and HEAD are served"), "Allow", "GET, HEAD"};
  if (request.hasBody) return Refusal{ErrorAnswer(413, "a request may not carry a body"), {}, {}};
  return std::nullopt;
}

bool WebRequestChecks::HoldsData(std::string_view path) {
  return path.substr(0, 5) == "/api/" || path == "/healthz" || path == "/metrics";
}

std::optional<Refusal> WebRequestChecks::CheckAccess(const WebRequest& request) const {
  // HTTP/1.1 requires a Host (the daemon refuses a request without one); HTTP/1.0 may omit it.
  if (m_token.empty() && request.host && !HostIsLoopback(*request.host))
    return Refusal{ErrorAnswer(421, "this server answers requests for this machine's own "
                                    "addresses only (localhost, 127.0.0.1, [::1])"),
                   {}, {}};
  // The page and its files hold no data; the data behind /api, the health and the metrics ask
  // for the token.
  if (m_token.empty() || !HoldsData(request.path) ||
      BearerMatches(request.authorization, m_token))
    return std::nullopt;
  return Refusal{ErrorAnswer(401, "a valid bearer token is required"), "WWW-Authenticate",
                 "Bearer"};
}

}  // namespace zv::tool::web
