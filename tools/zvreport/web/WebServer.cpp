#include "WebServer.h"

#include <httplib.h>

#include <cstdio>

#include "WebAssets.h"

namespace zv::tool::web {
namespace {

constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void Send(httplib::Response& res, const ApiAnswer& answer) {
  res.status = answer.status;
  if (!answer.incomplete.empty()) res.set_header("X-Zvreport-Incomplete", answer.incomplete);
  if (answer.total >= 0) res.set_header("X-Total-Count", std::to_string(answer.total));
  res.set_header("Cache-Control", "no-store");
  res.set_content(answer.body, answer.contentType.c_str());
}

}  // namespace

WebServer::WebServer(ReadStation& station, std::string token)
    : m_api(station), m_token(std::move(token)), m_server(std::make_unique<httplib::Server>()) {
  Route();
}

WebServer::~WebServer() { Stop(); }

void WebServer::Route() {
  httplib::Server& server = *m_server;
  server.set_payload_max_length(64 * 1024);
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", kPagePolicy);
    res.set_header("Referrer-Policy", "no-referrer");
    // The page and its script hold no data; the data behind /api asks for the token.
    if (m_token.empty() || req.path.rfind("/api/", 0) != 0)
      return httplib::Server::HandlerResponse::Unhandled;
    if (BearerMatches(req.get_header_value("Authorization"), m_token))
      return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("WWW-Authenticate", "Bearer");
    Send(res, ErrorAnswer(401, "a valid bearer token is required"));
    return httplib::Server::HandlerResponse::Handled;
  });
  for (const WebAsset& asset : WebAssets()) {
    server.Get(asset.path, [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(asset.body, asset.contentType);
    });
  }
  server.Get(R"(/api/([a-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
    ApiParams params(req.params.begin(), req.params.end());
    Send(res, m_api.Handle(req.matches[1], params));
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;  // an answer of ours
    const int status = res.status;
    Send(res, ErrorAnswer(status, status == 404 ? "not found" : "the request was refused"));
  });
}

int WebServer::Start(const ListenAddress& address) {
  int port = address.port;
  if (port == 0) {
    port = m_server->bind_to_any_port(address.host.c_str());
  } else if (!m_server->bind_to_port(address.host.c_str(), port)) {
    port = -1;
  }
  if (port <= 0) {
    fprintf(stderr, "zvreport: cannot listen on %s:%d for the web viewer\n", address.host.c_str(),
            address.port);
    return 0;
  }
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  return port;
}

void WebServer::Stop() {
  if (!m_thread.joinable()) return;
  m_server->stop();
  m_thread.join();
}

int PrepareListen(const std::string& listen, const std::string& tokenFile,
                  ListenAddress* address, std::string* token) {
  auto parsed = ParseListen(listen);
  if (!parsed) {
    fprintf(stderr, "zvreport: '%s' is not ADDRESS:PORT (such as 127.0.0.1:8080)\n",
            listen.c_str());
    return 2;
  }
  if (tokenFile.empty() && !IsLoopback(parsed->host)) {
    fprintf(stderr,
            "zvreport: listening on %s, beyond this machine, needs --token-file FILE; refusing "
            "to start\n",
            parsed->host.c_str());
    return 2;
  }
  if (!tokenFile.empty()) {
    auto read = ReadTokenFile(tokenFile);
    if (!read) return 2;
    *token = *read;
  }
  *address = *parsed;
  return 0;
}

}  // namespace zv::tool::web
