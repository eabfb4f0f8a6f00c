// CZvLink<CLASS,LINK_CLASS,NUMBER>: one side of a symmetric link between a client and a
// provider. The side keeps its peers in a CZvArray (in link order, each at most once); Link
// and Unlink always act on both sides. NUMBER is the capacity: 1, or kLinkUnlimited.
//
// Locking: the link lock (recursive) guards the peer array and whatever the deriving class
// guards with it. Link and Unlink call the peer while holding this side's lock; the peer's
// reverse call re-enters this lock on the same thread. Links are made and broken only by the
// owner's controlling thread, so two threads never link one pair from both sides at once.
// A deriving class unlinks everything in its own destructor (most derived first), so that
// peers never call back into a half-destroyed object.
#pragma once

#include <mutex>

#include "foundation/ZvArray.h"
#include "foundation/ZvLogger.h"

constexpr int kLinkUnlimited = -1;

template <class CLASS, class LINK_CLASS, int NUMBER>
class CZvLink : public CZvArray<LINK_CLASS*> {
 public:
  // The other side's view of the same link.
  using PeerLink = CZvLink<LINK_CLASS, CLASS, NUMBER>;
  using Array = CZvArray<LINK_CLASS*>;

  CZvLink() = default;
  CZvLink(const CZvLink& other) : Array() { *this = other; }

  ~CZvLink() override {
    std::lock_guard<std::recursive_mutex> guard(m_linkLock);
    Unlink(nullptr);
  }

  // Makes this object and peer peers of each other. 1 when linked afterwards (also when they
  // already were), 0 otherwise; on 0 neither side holds the other.
  virtual int Link(LINK_CLASS* peer) {
    std::lock_guard<std::recursive_mutex> guard(m_linkLock);
    if (NUMBER == 1 && Array::GetCount() > 0) return Array::GetAt(0) == peer ? 1 : 0;
    if (peer == nullptr) return 0;
    if (Find(peer) >= 0) return 1;
    if (!Array::Add(peer)) return 0;
    if (!AsPeerLink(peer)->Link(Self())) {
      int index = Find(peer);
      if (index >= 0) Array::RemoveAt(index);
      return 0;
    }
    return 1;
  }

  // Ends the association with peer on both sides; null means every peer, last linked first.
  // 1 on success, also when peer was not linked.
  virtual int Unlink(LINK_CLASS* peer) {
    std::lock_guard<std::recursive_mutex> guard(m_linkLock);
    if (peer == nullptr) {
      while (Array::GetCount() > 0) {
        int last = Array::GetCount() - 1;
        LINK_CLASS* entry = Array::GetAt(last);
        if (!Array::RemoveAt(last)) break;
        if (entry != nullptr && !AsPeerLink(entry)->Unlink(Self())) break;
      }
      return Array::GetCount() == 0 ? 1 : 0;
    }
    int index = Find(peer);
    if (index < 0) return 1;
    Array::RemoveAt(index);
    return AsPeerLink(peer)->Unlink(Self());
  }

  // Replaces this side's peers by links to each of other's peers.
  CZvLink& operator=(const CZvLink& other) {
    if (this == &other) return *this;
    Unlink(nullptr);
    CZvLink& source = const_cast<CZvLink&>(other);
    std::lock_guard<std::recursive_mutex> guard(source.m_linkLock);
    for (auto* node = source.GetHeadNode(); node; node = node->next) {
      if (!Link(node->value)) {
        CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this,
                       "CZvLink<CLASS,LINK_CLASS,NUMBER>& CZvLink::operator=",
                       "Can't perform linkage in copy constructor");
      }
    }
    return *this;
  }

  // Index of peer in the peer array, or -1. Caller holds the link lock.
  int Find(const LINK_CLASS* peer) const {
    for (auto* node = Array::GetHeadNode(); node; node = node->next)
      if (node->value == peer) return node->index;
    return -1;
  }

  std::recursive_mutex& LinkLock() { return m_linkLock; }

 private:
  CLASS* Self() { return static_cast<CLASS*>(this); }
  static PeerLink* AsPeerLink(LINK_CLASS* peer) { return static_cast<PeerLink*>(peer); }

  std::recursive_mutex m_linkLock;
};
