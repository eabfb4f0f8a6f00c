/*
 * Parses the listen address and decides whether a host is this machine and whether a request
 * carries the token. Text that does not have the expected form gives nullopt or false.
 * HostIsLoopback strips brackets and port, then leaves the decision to IsLoopback, which looks
 * only at the text and resolves no names. ReadTokenFile supplies a trimmed token of sufficient
 * length, the kind BearerMatches compares a header with.
 */
#include "WebAccess.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PrivateFile.h"

namespace zv::tool::web {
namespace {

// The result is a view into s, valid only as long as the text behind it; all white space gives an
// empty view.
std::string_view Trim(std::string_view s) {
  const char* space = " \t\r\n";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::optional<ListenAddress> ParseListen(const std::string& text) {
  // The last colon splits, so an IPv6 address keeps its own: "[::1]:8080" gives "[::1]" and
  // "8080".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // At most five digits are left here, so stoi can neither throw nor overflow; 99999 is caught by
  // the next test.
  const int number = std::stoi(port);
  if (number > 65535) return std::nullopt;
  return ListenAddress{host, number};
}

bool IsLoopback(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool HostIsLoopback(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.substr(0, 1) == "[") {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    // After the bracket comes nothing or a colon with a port: "[::1]" and "[::1]:80" go on,
    // "[::1]x" and "[::1]:" do not.
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    if (!rest.empty()) port = rest.substr(1);
    if (name.find(':') == std::string_view::npos) return false;  // brackets hold IPv6 only
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    // An IPv6 address without brackets fails: "::1" splits at its first colon into an empty name
    // and the port ":1", which is not all digits.
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  // The port, when given: one to five digits.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  return !name.empty() && IsLoopback(std::string(name));
}

std::optional<std::string> ReadTokenFile(const std::string& path) {
  const std::optional<std::string> head = ReadPrivateFile(path, "token file");
  if (!head) return std::nullopt;
  // Without a newline find gives npos and the whole text is taken. Trim also removes the '\r' of a
  // CRLF line end.
  const std::string token(Trim(std::string_view(*head).substr(0, head->find('\n'))));
  if (token.empty()) {
    fprintf(stderr, "zvreport: the token file '%s' holds no token\n", path.c_str());
    return std::nullopt;
  }
  if (token.size() < kMinTokenLength) {
    fprintf(stderr,
            "zvreport: the token in '%s' has %zu characters; it needs at least %zu (such as "
            "head -c 24 /dev/urandom | base64)\n",
            path.c_str(), token.size(), kMinTokenLength);
    return std::nullopt;
  }
  return token;
}

bool BearerMatches(std::string_view header, std::string_view token) {
  // "Bearer" in any case (an authentication scheme's name is case-insensitive), one or more
  // spaces, the token.
  constexpr std::string_view kScheme = "bearer";
  // The length test comes first: it keeps the comparison and the index inside the view, which need
  // not end in a NUL.
  if (header.size() <= kScheme.size() ||
      strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0 ||
      header[kScheme.size()] != ' ')
    return false;
  const size_t start = header.find_first_not_of(' ', kScheme.size());
  const std::string_view given =
      start == std::string_view::npos ? std::string_view() : header.substr(start);
  // Every byte of the longer one is looked at, whatever differs first.
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  const size_t n = std::max(given.size(), token.size());
  for (size_t i = 0; i < n; ++i) {
    // Past its end the shorter token reads as 0. That cannot fake a match, as unequal lengths have
    // already set diff to 1.
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    // OR only adds bits, so equal bytes later on cannot clear a difference found earlier.
    diff |= static_cast<unsigned char>(a ^ b);
  }
  return diff == 0;
}

}  // namespace zv::tool::web
