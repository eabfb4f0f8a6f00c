/*
 * Drives the connection deadlines through scripted timelines on an invented clock, so nothing
 * waits. Each case starts a new object at time 0, applies its steps in order and, after each one,
 * checks both the expired deadline and the remaining delay. The two answers are computed
 * separately in the class, so checking them together shows that they agree at the boundaries.
 */
#include "net/ZvConnectionTimeouts.h"

#include <gtest/gtest.h>

namespace {

// What a served peer did, on a clock in milliseconds, and what is due afterwards.
struct Step {
  int64_t at;
  // kCheck only looks at the clock; the others first report a receipt, ending with no frame open,
  // with one still incomplete, or with one completed and another begun.
  enum { kCheck, kReceiveWhole, kReceivePartial, kReceiveFrameAndPartial } what;
  CZvConnectionTimeouts::Expiry expected;  // checked at `at`
  int delay;                               // DelayMs at `at`
};

// Accepted at 0 with an idle time of 1000 ms and a frame time of 300 ms; the first frame is
// due at kLate unless a case says otherwise.
constexpr int kLate = 5000;

TEST(ZvConnectionTimeouts, IdleAndStalledFramesFallDueAtTheirDeadlines) {
  using T = CZvConnectionTimeouts;
  // Steps share one object, so their times must not run backwards. In the trickling case the frame
  // opens at 100 and is due at 400: the bytes at 250 leave 150 ms, and those at 400 arrive too
  // late although the idle clock has just restarted.
  const struct {
    const char* name;
    std::vector<Step> steps;
    int firstFrameMs = kLate;
  } cases[] = {
      {"silent peer", {{0, Step::kCheck, T::kNone, 1000}, {999, Step::kCheck, T::kNone, 1},
                       {1000, Step::kCheck, T::kIdle, 0}}},
      {"whole frames keep it alive", {{600, Step::kReceiveWhole, T::kNone, 1000},
                                      {1500, Step::kReceiveWhole, T::kNone, 1000},
                                      {2499, Step::kCheck, T::kNone, 1}}},
      {"a frame left incomplete", {{100, Step::kReceivePartial, T::kNone, 300},
                                   {399, Step::kCheck, T::kNone, 1},
                                   {400, Step::kCheck, T::kFrame, 0}}},
      {"trickling bytes do not extend the frame", {{100, Step::kReceivePartial, T::kNone, 300},
                                                   {250, Step::kReceivePartial, T::kNone, 150},
                                                   {400, Step::kReceivePartial, T::kFrame, 0}}},
      {"a new frame has its own deadline", {{100, Step::kReceivePartial, T::kNone, 300},
                                            {350, Step::kReceiveFrameAndPartial, T::kNone, 300},
                                            {649, Step::kCheck, T::kNone, 1},
                                            {650, Step::kCheck, T::kFrame, 0}}},
      {"a completed frame ends the deadline", {{100, Step::kReceivePartial, T::kNone, 300},
                                               {200, Step::kReceiveWhole, T::kNone, 1000},
                                               {1199, Step::kCheck, T::kNone, 1}}},
      {"no request in time", {{0, Step::kCheck, T::kNone, 500}, {499, Step::kCheck, T::kNone, 1},
                              {500, Step::kCheck, T::kFirstFrame, 0}}, 500},
      {"bytes without a whole frame do not extend it",
       {{100, Step::kReceivePartial, T::kNone, 150}, {200, Step::kReceivePartial, T::kNone, 50},
        {250, Step::kReceivePartial, T::kFirstFrame, 0}}, 250},
      {"a whole request ends it", {{400, Step::kReceiveWhole, T::kNone, 1000},
                                   {1399, Step::kCheck, T::kNone, 1}}, 500},
      {"a request completed with more under way ends it",
       {{100, Step::kReceiveFrameAndPartial, T::kNone, 300}, {399, Step::kCheck, T::kNone, 1}},
       250},
  };
  for (const auto& c : cases) {
    CZvConnectionTimeouts timeouts;
    // Before Start there is no deadline, however late the clock.
    EXPECT_EQ(-1, timeouts.DelayMs(0)) << c.name;
    EXPECT_EQ(T::kNone, timeouts.Expired(1000000)) << c.name;
    timeouts.Start(0, 1000, 300, c.firstFrameMs);
    for (const Step& s : c.steps) {
      // Whole gives (false, true), partial (true, false), and a frame followed by part of another
      // (true, true).
      if (s.what != Step::kCheck)
        timeouts.OnReceived(s.at, s.what != Step::kReceiveWhole,
                            s.what != Step::kReceivePartial);
      // Checked after the receipt at the same instant, so a deadline is reached at exactly its
      // time: 999 leaves 1 ms of the idle time, 1000 has expired.
      EXPECT_EQ(s.expected, timeouts.Expired(s.at)) << c.name << " at " << s.at;
      EXPECT_EQ(s.delay, timeouts.DelayMs(s.at)) << c.name << " at " << s.at;
    }
  }
}

}  // namespace
