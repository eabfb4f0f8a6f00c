/*
 * The tests drive the ring through its two edges, a block that wraps and a ring filled to the last
 * byte. Each test holds the ring's lock throughout, as the ring's callers must. Positions are
 * checked along with counts and contents.
 */
#include "net/ZvOutputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ZvOutputStream, BlocksQueuedAcrossTheEndComeOutIntact) {
  CZvOutputStream ring;
  std::lock_guard<std::recursive_mutex> guard(ring.GetLock());
  // Also shows that the data area was allocated, since the free space would be 0 otherwise.
  ASSERT_EQ(CZvOutputStream::kSize, ring.GetFreeSpace());
  // Move both positions to 100 bytes before the end.
  std::vector<uint8_t> filler(CZvOutputStream::kSize - 100, 0xAA);
  ASSERT_EQ(1, ring.Put(filler.data(), static_cast<uint32_t>(filler.size())));
  ring.Remove(static_cast<uint32_t>(filler.size()));
  ASSERT_EQ(CZvOutputStream::kSize - 100, ring.GetWritePosition());

  std::string block(300, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i);
  ASSERT_EQ(1, ring.Put(block.data(), 300));
  // 100 bytes fill the end and 200 go to the start.
  EXPECT_EQ(200u, ring.GetWritePosition());
  EXPECT_EQ(300u, ring.GetCount());

  std::string out(300, '\0');
  // The copy crosses the end too: 100 bytes from there, then 160 from the start.
  EXPECT_EQ(260u, ring.Peek(reinterpret_cast<uint8_t*>(out.data()), 260));
  EXPECT_EQ(300u, ring.GetCount());  // peeking removes nothing
  EXPECT_EQ(300u, ring.Peek(reinterpret_cast<uint8_t*>(out.data()), 1000));
  EXPECT_EQ(block, out);
  ring.Remove(1000);  // never more than queued
  EXPECT_EQ(0u, ring.GetCount());
  EXPECT_EQ(200u, ring.GetReadPosition());
}

TEST(ZvOutputStream, PutIsAllOrNothingAndClearResetsPositions) {
  CZvOutputStream ring;
  std::lock_guard<std::recursive_mutex> guard(ring.GetLock());
  std::vector<uint8_t> big(CZvOutputStream::kSize - 10, 1);
  ASSERT_EQ(1, ring.Put(big.data(), static_cast<uint32_t>(big.size())));
  EXPECT_EQ(10u, ring.GetFreeSpace());
  uint8_t eleven[11] = {};
  EXPECT_EQ(0, ring.Put(eleven, 11));
  EXPECT_EQ(10u, ring.GetFreeSpace());
  EXPECT_EQ(1, ring.Put(eleven, 10));
  // The write position has wrapped to 0 and equals the read position, so only the count shows that
  // the ring is full.
  EXPECT_EQ(0u, ring.GetFreeSpace());
  ring.Clear();
  EXPECT_EQ(0u, ring.GetCount());
  EXPECT_EQ(0u, ring.GetReadPosition());
  EXPECT_EQ(0u, ring.GetWritePosition());
  EXPECT_EQ(CZvOutputStream::kSize, ring.GetFreeSpace());
}
