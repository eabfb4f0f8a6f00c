// What the HTTP daemon (WebDaemon) asks of the application: a request as the daemon read it,
// the reply to give, and the two calls the daemon makes per request. The handler is owned by
// the daemon's owner and outlives the daemon; both calls come on the daemon's connection threads,
// several at once, so a handler guards its own state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WebApi.h"

namespace zv::tool::web {

struct WebRequest {
  std::string_view method;  // as sent: "GET", "HEAD", ...
  std::string_view path;    // decoded, without the query
  std::optional<std::string_view> host;  // the Host header; none for HTTP/1.0 without one
  std::string_view authorization;        // empty when absent
  bool hasBody = false;  // a Content-Length other than 0, or any Transfer-Encoding
  ApiParams params;      // the decoded query; filled for Answer only
};

struct WebReply {
  int status = 200;
  std::string contentType;
  std::string body;
  // Instead of body: constant data that outlives the daemon (the page's files).
  std::string_view constantBody;
  // After body: the rest, made as it is sent (BodyStream).
  std::shared_ptr<BodyStream> stream;
  // Instead of body: a file, sent from its descriptor.
  std::shared_ptr<platform::TempFile> file;
  std::vector<std::pair<std::string, std::string>> headers;
};

class WebHandler {
 public:
  virtual ~WebHandler() = default;
  // On the request's line and headers, before a byte of any body is read: a reply refuses the
  // request there, the body is never read and the connection closes after the reply; nullopt
  // lets the request on to Answer.
  virtual std::optional<WebReply> Screen(const WebRequest& request) = 0;
  // The whole request, answered; the connection may serve further requests.
  virtual WebReply Answer(const WebRequest& request) = 0;
  // The reply when answering failed on something unforeseen (memory running out): a 500.
  virtual WebReply Failed() = 0;
};

}  // namespace zv::tool::web
