// CZvPeerFilter: the address ranges (IPv4 a.b.c.d/n) a listening server accepts peers from.
// Without any range every peer is accepted. Filled by the server's owner before the server
// starts listening, then only read (by the server's thread at accept); Add after that is not
// allowed. Plain value, no lock.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

class CZvPeerFilter {
 public:
  // Adds "a.b.c.d/n" (n 0 to 32; "a.b.c.d" alone is /32). False for anything else, which
  // leaves the filter as it was.
  bool Add(const std::string& cidr);
  bool IsEmpty() const { return m_ranges.empty(); }
  // True when there is no range or the address (network byte order) lies in one.
  bool Allows(const in_addr& address) const;

 private:
  struct Range {
    uint32_t network;  // host byte order, host bits cleared
    uint32_t mask;
  };
  std::vector<Range> m_ranges;
};
