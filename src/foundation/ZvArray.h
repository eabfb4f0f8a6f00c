// CZvArray<T>: an indexed sequence held as a doubly linked chain of heap nodes, one per
// element, each carrying its index, with a cached cursor so that stepping through the array
// in order costs one link per access. Owns its nodes and the values in them (pointer
// elements are not owned). Takes no lock and is not safe for concurrent use: even GetAt
// moves the cursor; owners guard it with their own lock.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "foundation/AllocationHook.h"
#include "foundation/ZvLogger.h"

template <class T>
class CZvArray {
 public:
  struct Node {
    Node* next;
    Node* prev;
    T value;
    int index;
  };

  CZvArray() = default;
  CZvArray(const CZvArray&) = delete;
  CZvArray& operator=(const CZvArray&) = delete;

  virtual ~CZvArray() { FreeAll(); }

  // Appends a default value. 1, or 0 when out of memory.
  virtual int AddEmpty() { return Append(NewNode()); }

  // Appends a default value and returns it; out of memory logs and gives the shared default.
  virtual T& AddEmptyRef() {
    if (AddEmpty()) return GetAt(m_count - 1);
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvArray::AddEmptyRef",
                   "Can't allocate new item, returned default item");
    return AddEmptyRefDefault();
  }

  virtual int Add(const T& item) { return Append(NewNode(item)); }

  virtual int RemoveAt(int index) {
    if (index < 0 || index >= m_count) return 0;
    Node* node = Find(index);
    Node* prev = node->prev;
    Node* next = node->next;
    if (prev) prev->next = next; else m_head = next;
    if (next) {
      next->prev = prev;
      m_cursor = next;
      for (Node* n = next; n; n = n->next) --n->index;
    } else {
      m_tail = m_cursor = prev;
    }
    delete node;
    --m_count;
    return 1;
  }

  // Places a copy of item at index; index == count appends. 1 on success, 0 for a bad index
  // or when out of memory.
  virtual int InsertAt(int index, const T& item) {
    if (index < 0 || index > m_count) return 0;
    if (index == m_count) return Add(item);
    Node* at = Find(index);
    Node* node = NewNode(item);
    if (node == nullptr) return 0;
    node->prev = at->prev;
    node->next = at;
    node->index = index;
    if (at->prev) at->prev->next = node; else m_head = node;
    at->prev = node;
    m_cursor = node;
    for (Node* n = at; n; n = n->next) ++n->index;
    ++m_count;
    return 1;
  }

  virtual int RemoveAll() {
    FreeAll();
    return 1;
  }
  virtual int RemoveHead() { return RemoveAt(0); }
  virtual int RemoveTail() { return RemoveAt(m_count - 1); }

  // The element at index; out of range logs and gives the shared default item.
  T& GetAt(int index) {
    if (index < 0 || index >= m_count) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvArray::GetAt",
                     "Index %d is out of bounds [0..%d)", index, m_count);
      return GetAtDefault();
    }
    m_cursor = Find(index);
    return m_cursor->value;
  }

  int GetCount() const { return m_count; }
  Node* GetHeadNode() const { return m_head; }
  Node* GetTailNode() const { return m_tail; }
  Node* GetCursorNode() const { return m_cursor; }

  // The shared stand-ins for a missing element, one pair per instantiation.
  static T& GetAtDefault() {
    static T item{};
    return item;
  }
  static T& AddEmptyRefDefault() {
    static T item{};
    return item;
  }

 private:
  Node* NewNode() {
    if (zv::AllocationShouldFail()) return nullptr;
    return new (std::nothrow) Node{nullptr, nullptr, T{}, 0};
  }
  // Elements that cannot be copied (objects with threads and locks) are only ever added
  // empty; a copy of one is refused.
  Node* NewNode(const T& item) {
    if constexpr (std::is_copy_constructible_v<T>) {
      if (zv::AllocationShouldFail()) return nullptr;
      return new (std::nothrow) Node{nullptr, nullptr, item, 0};
    } else {
      (void)item;
      return nullptr;
    }
  }

  int Append(Node* node) {
    if (node == nullptr) return 0;
    node->next = nullptr;
    node->prev = m_tail;
    node->index = m_count;
    if (m_tail) m_tail->next = node; else m_head = node;
    m_tail = m_cursor = node;
    ++m_count;
    return 1;
  }

  // Walks from the nearest of head, cursor and tail; ties go to the end. 0 <= i < count.
  Node* Find(int i) const {
    const int c = m_cursor->index;
    Node* n;
    if (i < c) {
      if (i <= c - i) {
        for (n = m_head; n->index != i; n = n->next) {}
      } else {
        for (n = m_cursor; n->index != i; n = n->prev) {}
      }
    } else {
      if ((m_count - 1) - i <= i - c) {
        for (n = m_tail; n->index != i; n = n->prev) {}
      } else {
        for (n = m_cursor; n->index != i; n = n->next) {}
      }
    }
    return n;
  }

  void FreeAll() {
    Node* n = m_head;
    while (n) {
      Node* next = n->next;
      delete n;
      n = next;
    }
    m_head = m_tail = m_cursor = nullptr;
    m_count = 0;
  }

  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  Node* m_cursor = nullptr;
  int m_count = 0;
};
