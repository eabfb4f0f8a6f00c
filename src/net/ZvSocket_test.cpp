/*
 * Checks which handlers a set of reported events sets off, and what a socket without a descriptor
 * answers. A recording subclass puts each call's name and error into one list, so a single
 * comparison covers order and error together. Events go straight to the dispatcher, so no
 * connection takes part.
 */
#include "net/ZvSocket.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

namespace {

// Records the handler calls of one dispatch.
class OrderSocket : public CZvSocket {
 public:
  // Closes while this class's overrides and calls still exist; the base destructor runs too late
  // for them.
  ~OrderSocket() override { Close(); }
  void OnAccept(int e) override { calls.push_back("accept" + std::to_string(e)); }
  void OnConnect(int e) override { calls.push_back("connect" + std::to_string(e)); }
  void OnClose(int e) override { calls.push_back("close" + std::to_string(e)); }
  void OnReceive(int e) override { calls.push_back("receive" + std::to_string(e)); }
  void OnSend(int e) override { calls.push_back("send" + std::to_string(e)); }
  void OnOutOfBandData(int e) override { calls.push_back("oob" + std::to_string(e)); }
  using CZvSocket::DispatchNetworkEvents;
  std::vector<std::string> calls;
};

}  // namespace

TEST(ZvSocket, HandlersRunInTheDocumentedOrderEachWithItsOwnError) {
  // Each value is 10 plus its index, so accept13 shows that the accept handler got entry 3.
  const int errors[CZvSocket::FD_MAX_EVENTS] = {10, 11, 12, 13, 14, 15};
  OrderSocket all;
  all.DispatchNetworkEvents(CZvSocket::FD_ALL_EVENTS, errors);
  EXPECT_EQ((std::vector<std::string>{"accept13", "connect14", "close15", "receive10", "send11",
                                      "oob12"}),
            all.calls);

  // Close and read reported together: the close handler runs first.
  OrderSocket pair;
  pair.DispatchNetworkEvents(CZvSocket::FD_READ | CZvSocket::FD_CLOSE, errors);
  EXPECT_EQ((std::vector<std::string>{"close15", "receive10"}), pair.calls);
}

TEST(ZvSocket, NoThreadRunsWithoutSelectedEvents) {
  CZvSocket s;
  EXPECT_EQ(CZvSocket::INVALID_SOCKET, s.GetSocket());
  EXPECT_EQ(0, s.GetEventMask());
  EXPECT_EQ(1, s.IsStopped());
  EXPECT_EQ(1, s.Close());
  // Connecting without a socket, or to a host that cannot be named, fails at once.
  EXPECT_EQ(0, s.Connect("", 1));
  EXPECT_EQ(EINVAL, s.GetLastError());
  // An unusable bind address must fail without leaving a thread behind.
  EXPECT_EQ(0, s.Create(0, SOCK_STREAM, 0, "not an address"));
  EXPECT_EQ(1, s.IsStopped());
}
