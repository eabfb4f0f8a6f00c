/*
 * Checks the filter through its public calls: no ranges, a table of ranges with a peer just inside
 * or outside them, and malformed text.
 */
#include "net/ZvPeerFilter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

in_addr Address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a;
}

}  // namespace

TEST(ZvPeerFilter, AnEmptyFilterAllowsEveryPeer) {
  CZvPeerFilter filter;
  EXPECT_TRUE(filter.IsEmpty());
  EXPECT_TRUE(filter.Allows(Address("203.0.113.9")));
}

TEST(ZvPeerFilter, RangesAllowTheirPeersOnly) {
  struct Case {
    std::vector<std::string> ranges;
    const char* peer;
    bool allowed;
  } cases[] = {
      {{"127.0.0.0/8"}, "127.0.0.1", true},
      {{"127.0.0.0/8"}, "128.0.0.1", false},
      {{"10.0.0.0/8"}, "127.0.0.1", false},
      {{"10.0.0.0/8", "127.0.0.0/8"}, "127.0.0.1", true},
      {{"192.168.1.0/24"}, "192.168.1.255", true},
      {{"192.168.1.0/24"}, "192.168.2.0", false},
      {{"192.168.1.7/24"}, "192.168.1.1", true},  // host bits are ignored
      {{"192.168.1.7"}, "192.168.1.7", true},     // no length: that address alone
      {{"192.168.1.7"}, "192.168.1.8", false},
      {{"10.1.2.3/32"}, "10.1.2.3", true},
      {{"0.0.0.0/0"}, "203.0.113.9", true},
      {{"172.16.0.0/12"}, "172.31.255.255", true},
      {{"172.16.0.0/12"}, "172.32.0.0", false},
  };
  // Each case gets a fresh filter, so a range from one case can't admit the peer of another. For
  // the /12 rows, the mask turns a second octet of 31 into 16, which matches, while 32 stays 32.
  for (const Case& c : cases) {
    CZvPeerFilter filter;
    for (const std::string& range : c.ranges) ASSERT_TRUE(filter.Add(range)) << range;
    EXPECT_EQ(c.allowed, filter.Allows(Address(c.peer))) << c.ranges[0] << " " << c.peer;
  }
}

TEST(ZvPeerFilter, MalformedRangesAreRefusedAndChangeNothing) {
  CZvPeerFilter filter;
  // The inputs fail at different steps: an empty, overlong or non-digit length, a length above 32,
  // or an address that inet_pton rejects.
  for (const char* bad : {"", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0/8", "10.0.0.0/8x",
                          "10.0.0.0/008", "::1/128", "host/8", "10.0.0.256/8", "/8"})
    EXPECT_FALSE(filter.Add(bad)) << bad;
  EXPECT_TRUE(filter.IsEmpty());
}
