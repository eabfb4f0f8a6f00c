// CZvList<T>: a sequence addressed by node, a doubly linked chain of heap nodes; a node
// pointer stays valid until that node is removed. Owns its nodes and values (pointer elements
// are not owned). Takes no lock; see CZvLockedList for the form that carries its owner's lock.
#pragma once

#include <mutex>
#include <new>

#include "foundation/AllocationHook.h"
#include "foundation/ZvLogger.h"

template <class T>
class CZvList {
 public:
  struct Node {
    Node* next;
    Node* prev;
    T value;
  };

  CZvList() = default;
  CZvList(const CZvList&) = delete;
  CZvList& operator=(const CZvList&) = delete;

  virtual ~CZvList() { FreeAll(); }

  // Appends a default value; null when out of memory.
  virtual Node* AddEmpty() { return Append(NewNode(T{})); }

  virtual T& AddEmptyRef() {
    if (Node* node = AddEmpty()) return node->value;
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvList::AddEmptyRef",
                   "Can't allocate new item, returned default item");
    return AddEmptyRefDefault();
  }

  virtual Node* Add(const T& item) { return Append(NewNode(item)); }

  // Unlinks and frees a node of this list. 1, or 0 for a null node.
  virtual int Remove(Node* node) {
    if (node == nullptr) return 0;
    Unlink(node);
    delete node;
    --m_count;
    return 1;
  }

  // Links a copy of item in front of node; at the tail (null on an empty list) it appends.
  virtual Node* InsertBefore(Node* node, const T& item) {
    if (node == m_tail) return Add(item);
    if (node == nullptr) return nullptr;
    Node* added = NewNode(item);
    if (added == nullptr) return nullptr;
    added->next = node;
    added->prev = node->prev;
    if (node->prev) node->prev->next = added; else m_head = added;
    node->prev = added;
    ++m_count;
    return added;
  }

  virtual int MoveToTail(Node* node) {
    if (node == nullptr) return 0;
    if (node == m_tail) return 1;
    Unlink(node);
    node->prev = m_tail;
    node->next = nullptr;
    if (m_tail) m_tail->next = node; else m_head = node;
    m_tail = node;
    return 1;
  }

  virtual int RemoveAll() {
    FreeAll();
    return 1;
  }
  virtual int RemoveHead() { return Remove(m_head); }
  virtual int RemoveTail() { return Remove(m_tail); }

  int GetCount() const { return m_count; }
  Node* GetHeadNode() const { return m_head; }
  Node* GetTailNode() const { return m_tail; }

  static T& AddEmptyRefDefault() {
    static T item{};
    return item;
  }

 private:
  Node* NewNode(const T& item) {
    if (zv::AllocationShouldFail()) return nullptr;
    return new (std::nothrow) Node{nullptr, nullptr, item};
  }

  Node* Append(Node* node) {
    if (node == nullptr) return nullptr;
    node->prev = m_tail;
    node->next = nullptr;
    if (m_tail) m_tail->next = node; else m_head = node;
    m_tail = node;
    ++m_count;
    return node;
  }

  // Takes node out of the chain without freeing it or changing the count.
  void Unlink(Node* node) {
    if (node->prev) node->prev->next = node->next; else m_head = node->next;
    if (node->next) node->next->prev = node->prev; else m_tail = node->prev;
  }

  void FreeAll() {
    Node* n = m_head;
    while (n) {
      Node* next = n->next;
      delete n;
      n = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
  }

  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  int m_count = 0;
};

// A CZvList that carries the lock of its owner. The list operations do not take it: the owner
// holds it around its own use of the list.
template <class T>
class CZvLockedList : public CZvList<T> {
 public:
  std::recursive_mutex& Lock() { return m_lock; }

 private:
  std::recursive_mutex m_lock;
};
