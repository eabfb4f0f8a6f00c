// What a request must pass before the web server answers it: on its line and headers alone,
// the method (GET and HEAD only: the API reads) and no body; then who asks: without a token
// only a Host naming this machine (a page of another site cannot reach the viewer by pointing
// its own name at 127.0.0.1), with a token every /api, /healthz and /metrics request carrying
// it. A refusal is the JSON error to answer. Constant after construction; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "WebApi.h"
#include "WebHandler.h"

namespace zv::tool::web {

struct Refusal {
  ApiAnswer answer;
  std::string header;  // one more header to send with it ("Allow", ...), or empty
  std::string value;
};

class WebRequestChecks {
 public:
  // token: empty for none.
  explicit WebRequestChecks(std::string token) : m_token(std::move(token)) {}

  // 405 for a method but GET and HEAD, 413 for a request with a body.
  static std::optional<Refusal> CheckHead(const WebRequest& request);
  // 421 for a Host beyond this machine (no token), 401 for /api, /healthz or /metrics
  // without the token.
  std::optional<Refusal> CheckAccess(const WebRequest& request) const;
  // Whether the path answers data of the station (as opposed to the page and its files).
  static bool HoldsData(std::string_view path);

 private:
  const std::string m_token;
};

}  // namespace zv::tool::web
