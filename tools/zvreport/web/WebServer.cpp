/*
 * Maps request paths to answers and turns ApiAnswer and Refusal values into WebReply. The
 * constructor fills a route table that is only read afterwards, so concurrent answers share it
 * without a lock. Screen judges a request by its method and body; Answer checks access, then takes
 * the first matching route, or gives 404. Page files build their reply directly, the rest go
 * through Reply, which forbids storing them; both pass through Secured.
 */
#include "WebServer.h"

#include "WebAssets.h"

namespace zv::tool::web {
namespace {

// Scripts and styles load only from this server's own files, so inline ones do not run; blob: lets
// the page show images from data it already holds.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The headers every answer carries.
WebReply Secured(WebReply reply) {
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Content-Security-Policy", kPagePolicy);
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
  return reply;
}

WebReply Reply(ApiAnswer answer) {
  WebReply reply;
  reply.status = answer.status;
  reply.contentType = std::move(answer.contentType);
  reply.body = std::move(answer.body);
  reply.stream = std::move(answer.stream);
  reply.file = std::move(answer.file);
  if (!answer.incomplete.empty())
    reply.headers.emplace_back("X-Zvreport-Incomplete", std::move(answer.incomplete));
  // A negative total means the answer has no count; 0 is a real count and is sent.
  if (answer.total >= 0) reply.headers.emplace_back("X-Total-Count", std::to_string(answer.total));
  if (!answer.attachment.empty())
    reply.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"" + answer.attachment + "\"");
  reply.headers.emplace_back("Cache-Control", "no-store");
  return Secured(std::move(reply));
}

WebReply Reply(Refusal refusal) {
  WebReply reply = Reply(std::move(refusal.answer));
  if (!refusal.header.empty()) reply.headers.emplace_back(refusal.header, refusal.value);
  return reply;
}

}  // namespace

WebServer::WebServer(read::StationSites& station, std::chrono::milliseconds timeout,
                     std::string token, WebDaemonOptions options)
    : m_api(station, WebDaemon::kReaders, timeout),
      m_health(station),
      m_checks(std::move(token)),
      m_daemon(*this, std::move(options)) {
  // Each handler keeps a reference to its asset, so the entries WebAssets gives must outlive the
  // server.
  for (const WebAsset& asset : WebAssets()) {
    m_routes.push_back({asset.path, false, [&asset](const WebRequest&, std::string_view) {
                          WebReply reply;
                          reply.contentType = asset.contentType;
                          reply.constantBody = asset.body;
                          // Unlike no-store, no-cache lets a browser keep the file but makes it
                          // ask again before reuse.
                          reply.headers.emplace_back("Cache-Control", "no-cache");
                          return Secured(std::move(reply));
                        }});
  }
  m_routes.push_back({"/healthz", false, [this](const WebRequest&, std::string_view) {
                        return Reply(m_health.Health());
                      }});
  m_routes.push_back({"/metrics", false, [this](const WebRequest&, std::string_view) {
                        return Reply(m_health.Metrics());
                      }});
  // The name is what follows the prefix: /api/search gives "search". An empty name, a capital, a
  // digit or a further slash, as in /api/a/b, ends in 404 before WebApi is called.
  m_routes.push_back({"/api/", true, [this](const WebRequest& request, std::string_view name) {
                        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") !=
                                                std::string_view::npos)
                          return Reply(ErrorAnswer(404, "not found"));
                        return Reply(m_api.Handle(std::string(name), request.params));
                      }});
}

// Stops the daemon while the routes and the WebApi its workers use still exist.
WebServer::~WebServer() { Stop(); }

std::optional<WebReply> WebServer::Screen(const WebRequest& request) {
  if (std::optional<Refusal> refusal = WebRequestChecks::CheckHead(request))
    return Reply(std::move(*refusal));
  return std::nullopt;
}

WebReply WebServer::Failed() { return Reply(ErrorAnswer(500, "out of memory")); }

WebReply WebServer::Answer(const WebRequest& request) {
  // Access comes before the lookup, so with a token set, an unknown /api/ path asked without it
  // gets 401, not 404. A new route that serves station data must also be covered by
  // WebRequestChecks::HoldsData, or it is answered without the token.
  if (std::optional<Refusal> refusal = m_checks.CheckAccess(request))
    return Reply(std::move(*refusal));
  for (const Route& route : m_routes) {
    if (route.prefix ? request.path.substr(0, route.path.size()) == route.path
                     : request.path == route.path)
      return route.answer(request, request.path.substr(route.path.size()));
  }
  return Reply(ErrorAnswer(404, "not found"));
}

}  // namespace zv::tool::web
