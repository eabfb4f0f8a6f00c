// Who may reach the web server and where it listens: the ADDRESS:PORT argument, whether an
// address or a request's Host names this machine, the bearer token read from its file and its
// comparison in constant time. Pure functions but ReadTokenFile; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::tool::web {

struct ListenAddress {
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;      // 0: any free port
};

// The shortest token a token file may hold.
constexpr size_t kMinTokenLength = 16;

// "127.0.0.1:8080", "[::1]:0", "localhost:80"; nullopt when malformed.
std::optional<ListenAddress> ParseListen(const std::string& text);
// 127.0.0.0/8, ::1 and "localhost" (in any case): reachable from this machine only.
bool IsLoopback(const std::string& host);
// Whether a Host header value names this machine: a loopback address or "localhost", with or
// without a port ("127.0.0.1:8080", "[::1]", "LOCALHOST:80"). Anything else, such as a name
// that a foreign DNS server points at 127.0.0.1, is not.
bool HostIsLoopback(std::string_view host);
// The token, the file's first line without surrounding white space; nullopt (with one error
// line printed) when the file cannot be read, is open to group or others (its mode must deny
// them reading and writing: chmod 600), or holds no token of kMinTokenLength characters.
std::optional<std::string> ReadTokenFile(const std::string& path);
// Whether an Authorization header value is "Bearer <token>" (the scheme's name in any case);
// takes the same time wherever the two tokens first differ.
bool BearerMatches(std::string_view header, std::string_view token);

}  // namespace zv::tool::web
