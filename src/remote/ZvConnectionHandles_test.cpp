/*
 * Walks two connections through adding, taking over, removing and releasing handles, and checks
 * that both directions of the bookkeeping agree after each change.
 */
#include "remote/ZvConnectionHandles.h"

#include <gtest/gtest.h>

TEST(ZvConnectionHandles, EachHandleHasOneOwnerAndLeavesWithIt) {
  int a = 0, b = 0;  // two connections, by address
  CZvConnectionHandles owners;
  ASSERT_TRUE(owners.Add(&a, 4));
  ASSERT_TRUE(owners.Add(&a, 1));
  ASSERT_TRUE(owners.Add(&b, 2));
  EXPECT_EQ(&a, owners.GetOwner(4));
  EXPECT_EQ(&b, owners.GetOwner(2));
  EXPECT_EQ(nullptr, owners.GetOwner(3));
  EXPECT_EQ(2, owners.Count(&a));

  // A number given out again belongs to its new owner only.
  ASSERT_TRUE(owners.Add(&b, 4));
  EXPECT_EQ(1, owners.Count(&a));
  EXPECT_EQ(2, owners.Count(&b));

  owners.Remove(2);
  // Handle 2 was removed and 4 was taken over from a, so b gives back 4 alone.
  EXPECT_EQ((std::vector<int>{4}), owners.Release(&b));
  EXPECT_EQ(0, owners.Count(&b));
  EXPECT_EQ((std::vector<int>{1}), owners.Release(&a));
  EXPECT_TRUE(owners.Release(&a).empty());
  EXPECT_EQ(0, owners.GetTotal());
}
