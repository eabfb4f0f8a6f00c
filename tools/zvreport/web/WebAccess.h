// Who may reach the web server and where it listens: the ADDRESS:PORT argument, whether an
// address is loopback, the bearer token read from its file and its comparison in constant
// time. Pure functions but ReadTokenFile; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::tool::web {

struct ListenAddress {
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;      // 0: any free port
};

// "127.0.0.1:8080", "[::1]:0", "localhost:80"; nullopt when malformed.
std::optional<ListenAddress> ParseListen(const std::string& text);
// 127.0.0.0/8, ::1 and "localhost": reachable from this machine only.
bool IsLoopback(const std::string& host);
// The token, the file's first line without surrounding white space; nullopt (with one error
// line printed) when the file cannot be read or holds no token.
std::optional<std::string> ReadTokenFile(const std::string& path);
// Whether an Authorization header value is "Bearer <token>"; takes the same time wherever
// the two first differ.
bool BearerMatches(std::string_view header, std::string_view token);

}  // namespace zv::tool::web
