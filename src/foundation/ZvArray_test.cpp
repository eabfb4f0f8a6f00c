/*
 * Exercises the index-addressed CZvArray and the node-addressed CZvList through their public
 * calls. Most array tests build a chain with MakeArray, change it, then walk it with
 * ExpectConsistent to see that indexes, links and count still agree. Failures are provoked by bad
 * indexes and null nodes, or by FailNextAllocations, which makes the next node requests fail.
 * LogCapture objects are created before the failing call so that its log line can be checked.
 */
#include "foundation/ZvArray.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/AllocationHook.h"
#include "foundation/ZvList.h"
#include "support/LogCapture.h"

using zv::test::LogCapture;

namespace {

// Each value is ten times its index, so a wrong element shows up by value. The caller owns the
// returned array.
CZvArray<int>* MakeArray(int n) {
  auto* a = new CZvArray<int>;
  for (int i = 0; i < n; ++i) a->Add(i * 10);
  return a;
}

// Checks the chain invariants: indexes 0..count-1, links both ways, head/tail/cursor.
template <class T>
void ExpectConsistent(CZvArray<T>& a) {
  int i = 0;
  typename CZvArray<T>::Node* prev = nullptr;
  for (auto* n = a.GetHeadNode(); n; n = n->next, ++i) {
    EXPECT_EQ(i, n->index);
    EXPECT_EQ(prev, n->prev);
    prev = n;
  }
  // After the walk i is the number of nodes reached and prev the last one, or null for an empty
  // chain, which must match the tail.
  EXPECT_EQ(a.GetCount(), i);
  EXPECT_EQ(prev, a.GetTailNode());
  EXPECT_EQ(a.GetCount() == 0, a.GetCursorNode() == nullptr);
}

}  // namespace

TEST(ZvArray, GetAtOutOfBoundsLogsAndGivesTheSharedDefault) {
  struct Case {
    int count, index;
    const char* message;
  } cases[] = {{3, -1, "Index -1 is out of bounds [0..3)"},
               {3, 3, "Index 3 is out of bounds [0..3)"},
               {0, 0, "Index 0 is out of bounds [0..0)"}};
  for (const Case& c : cases) {
    LogCapture capture;
    std::unique_ptr<CZvArray<int>> a(MakeArray(c.count));
    auto* cursor = a->GetCursorNode();
    int& item = a->GetAt(c.index);
    EXPECT_EQ(&CZvArray<int>::GetAtDefault(), &item);
    EXPECT_EQ(0, item);
    // The bounds check returns before the cursor is touched. With count 0 the cursor is null, and
    // a search would dereference it.
    EXPECT_EQ(cursor, a->GetCursorNode());
    EXPECT_TRUE(capture.Contains("CZvArray::GetAt", c.message)) << c.message;
  }
}

TEST(ZvArray, CursorSearchWalksOneLinkPerStepInEitherDirection) {
  std::unique_ptr<CZvArray<int>> a(MakeArray(100));
  // Stepping forwards and backwards: the cursor always lands next to the previous one.
  for (int i = 0; i < 100; ++i) {
    auto* before = a->GetCursorNode();
    EXPECT_EQ(i * 10, a->GetAt(i));
    if (i > 0) {
      // Index 0 is skipped because filling left the cursor on the tail, so the first access jumps
      // to the head.
      EXPECT_EQ(before->next, a->GetCursorNode());
    }
  }
  for (int i = 99; i >= 0; --i) {
    auto* before = a->GetCursorNode();
    EXPECT_EQ(i * 10, a->GetAt(i));
    if (i < 99) {
      EXPECT_EQ(before->prev, a->GetCursorNode());
    }
  }
  // Random access still finds the right element.
  for (int i : {57, 3, 98, 50, 49, 0, 99}) EXPECT_EQ(i * 10, a->GetAt(i));
}

TEST(ZvArray, RemoveAtRenumbersAndMovesTheCursor) {
  std::unique_ptr<CZvArray<int>> a(MakeArray(5));
  // 0 10 20 30 40 becomes 0 20 30 40, with the later nodes renumbered down by one.
  EXPECT_EQ(1, a->RemoveAt(1));
  EXPECT_EQ(20, a->GetCursorNode()->value);  // the successor is the cursor
  EXPECT_EQ(20, a->GetAt(1));
  ExpectConsistent(*a);
  EXPECT_EQ(1, a->RemoveAt(3));  // the last one: cursor is the new last element
  EXPECT_EQ(a->GetTailNode(), a->GetCursorNode());
  EXPECT_EQ(30, a->GetTailNode()->value);
  // Three elements are left, so index 3 is now one past the end.
  EXPECT_EQ(0, a->RemoveAt(3));
  EXPECT_EQ(0, a->RemoveAt(-1));
  ExpectConsistent(*a);
  while (a->GetCount()) EXPECT_EQ(1, a->RemoveTail());
  ExpectConsistent(*a);
  EXPECT_EQ(0, a->RemoveHead());
  // On an empty array RemoveTail asks for index -1, which the range check refuses.
  EXPECT_EQ(0, a->RemoveTail());
  EXPECT_EQ(1, a->RemoveAll());
}

TEST(ZvArray, InsertAtBoundsAndOrder) {
  std::unique_ptr<CZvArray<int>> a(MakeArray(3));
  EXPECT_EQ(0, a->InsertAt(4, 99));
  EXPECT_EQ(0, a->InsertAt(-1, 99));
  EXPECT_EQ(3, a->GetCount());
  EXPECT_EQ(1, a->InsertAt(3, 30));  // appends
  EXPECT_EQ(1, a->InsertAt(0, -10));
  // The front insert gave -10 0 10 20 30, so index 2 is the place before 10.
  EXPECT_EQ(1, a->InsertAt(2, 5));
  ExpectConsistent(*a);
  int expected[] = {-10, 0, 5, 10, 20, 30};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], a->GetAt(i));
}

TEST(ZvArray, ClassElementsAreConstructedAndDestroyed) {
  CZvArray<std::string> a;
  a.Add("one");
  a.AddEmptyRef() = "two";
  a.InsertAt(1, "between");
  EXPECT_EQ("between", a.GetAt(1));
  EXPECT_EQ("two", a.GetAt(2));
  a.RemoveAt(0);
  EXPECT_EQ("between", a.GetAt(0));
  ExpectConsistent(a);
}

TEST(ZvArray, OutOfMemoryLeavesTheArrayUnchanged) {
  LogCapture capture;
  CZvArray<int> a;
  a.Add(1);
  // Add, InsertAt and AddEmptyRef each request one node, so three failures cover exactly these
  // calls.
  zv::FailNextAllocations(3);
  EXPECT_EQ(0, a.Add(2));
  EXPECT_EQ(0, a.InsertAt(0, 2));
  int& item = a.AddEmptyRef();
  EXPECT_EQ(&CZvArray<int>::AddEmptyRefDefault(), &item);
  EXPECT_EQ(1, a.GetCount());
  EXPECT_TRUE(capture.Contains("CZvArray::AddEmptyRef",
                               "Can't allocate new item, returned default item"));
  ExpectConsistent(a);
}

TEST(ZvList, MoveToTailRemoveAndInsert) {
  CZvList<int> list;
  auto* first = list.Add(1);
  auto* second = list.Add(2);
  auto* third = list.Add(3);
  // 1 2 3 becomes 2 3 1; the node itself is relinked, so the pointer first stays valid and the
  // count is unchanged.
  EXPECT_EQ(1, list.MoveToTail(first));
  EXPECT_EQ(second, list.GetHeadNode());
  EXPECT_EQ(first, list.GetTailNode());
  EXPECT_EQ(third, first->prev);
  EXPECT_EQ(3, list.GetCount());
  EXPECT_EQ(1, list.MoveToTail(first));  // already the tail
  EXPECT_EQ(first, list.GetTailNode());
  EXPECT_EQ(0, list.MoveToTail(nullptr));

  // Null means append only while the list is empty, when it equals the tail; here it is refused.
  EXPECT_EQ(nullptr, list.InsertBefore(nullptr, 9));
  auto* zero = list.InsertBefore(second, 0);
  EXPECT_EQ(zero, list.GetHeadNode());
  EXPECT_EQ(0, list.Remove(nullptr));
  // The chain was 0 2 3 1 before this removal.
  EXPECT_EQ(1, list.Remove(third));
  int expected[] = {0, 2, 1};
  int i = 0;
  for (auto* n = list.GetHeadNode(); n; n = n->next) EXPECT_EQ(expected[i++], n->value);
  EXPECT_EQ(3, i);
  EXPECT_EQ(1, list.RemoveHead());
  EXPECT_EQ(1, list.RemoveTail());
  EXPECT_EQ(1, list.RemoveTail());
  EXPECT_EQ(0, list.RemoveTail());
  EXPECT_EQ(nullptr, list.GetHeadNode());
  EXPECT_EQ(nullptr, list.GetTailNode());
}

TEST(ZvList, OutOfMemoryLogsAndGivesTheDefault) {
  LogCapture capture;
  CZvLockedList<int> list;
  zv::FailNextAllocations(1);
  int& item = list.AddEmptyRef();
  // The default belongs to the base class CZvList<int>, so the locked form shares it.
  EXPECT_EQ(&CZvList<int>::AddEmptyRefDefault(), &item);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_TRUE(capture.Contains("CZvList::AddEmptyRef",
                               "Can't allocate new item, returned default item"));
  std::lock_guard<std::recursive_mutex> guard(list.Lock());
  // The single failure is used up, so this Add succeeds while the test holds the list's lock.
  EXPECT_NE(nullptr, list.Add(4));
}
