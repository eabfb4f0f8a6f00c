#include "foundation/ZvLogLimiter.h"

#include <gtest/gtest.h>

TEST(ZvLogLimiter, LetsAFewLinesThroughPerWindowAndCountsTheRest) {
  CZvLogLimiter limiter(3, 1000);
  long long suppressed = -1;
  int allowed = 0;
  for (int i = 0; i < 100; ++i) allowed += limiter.Allow(5000 + i, &suppressed) ? 1 : 0;
  EXPECT_EQ(allowed, 3);
  EXPECT_EQ(suppressed, 0);  // the three let through came before anything was held back

  ASSERT_TRUE(limiter.Allow(6000, &suppressed));  // next window
  EXPECT_EQ(suppressed, 97);
  ASSERT_TRUE(limiter.Allow(6001, &suppressed));
  EXPECT_EQ(suppressed, 0);
}
