/*
 * Parses each IPv4 range into a network and mask in host byte order, and accepts a peer whose
 * masked address equals a stored network.
 */
#include "net/ZvPeerFilter.h"

#include <arpa/inet.h>

#include <cstdlib>

bool CZvPeerFilter::Add(const std::string& cidr) {
  const size_t slash = cidr.find('/');
  const std::string address = cidr.substr(0, slash);
  int bits = 32;
  if (slash != std::string::npos) {
    const std::string length = cidr.substr(slash + 1);
    if (length.empty() || length.size() > 2 ||
        length.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = atoi(length.c_str());
    if (bits > 32) return false;
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately; /12 gives
  // 0xFFF00000.
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  m_ranges.push_back(Range{ntohl(parsed.s_addr) & mask, mask});
  return true;
}

bool CZvPeerFilter::Allows(const in_addr& address) const {
  if (m_ranges.empty()) return true;
  const uint32_t host = ntohl(address.s_addr);
  for (const Range& range : m_ranges)
    if ((host & range.mask) == range.network) return true;
  return false;
}
