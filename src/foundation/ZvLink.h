// CZvLink<CLASS,LINK_CLASS,NUMBER>: one side of a symmetric link between a client and a
// provider. The side keeps its peers in a CZvArray (in link order, each at most once); Link
// and Unlink always act on both sides. NUMBER is the capacity: 1, or kLinkUnlimited.
//
// Locking: the link lock (recursive) guards the peer array and whatever the deriving class
// guards with it. Link and Unlink change this side's array under its lock and call the peer
// after releasing it, so two link locks are never held together and no lock order can be
// inverted. Links are made and broken only by the owner's controlling thread; other threads
// may walk the array under the lock meanwhile (forwarding, broadcasting).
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

  ~CZvLink() override { Unlink(nullptr); }

  // Makes this object and peer peers of each other. 1 when linked afterwards (also when they
  // already were), 0 otherwise; on 0 neither side holds the other.
  virtual int Link(LINK_CLASS* peer) {
    {
      std::lock_guard<std::recursive_mutex> guard(m_linkLock);
      if (NUMBER == 1 && Array::GetCount() > 0) return Array::GetAt(0) == peer ? 1 : 0;
      if (peer == nullptr) return 0;
      if (Find(peer) >= 0) return 1;
      if (!Array::Add(peer)) return 0;
    }
    if (AsPeerLink(peer)->Link(Self())) return 1;
    RemovePeer(peer);
    return 0;
  }

  // Ends the association with peer on both sides; null means every peer, last linked first.
  // 1 on success, also when peer was not linked.
  virtual int Unlink(LINK_CLASS* peer) {
    if (peer == nullptr) {
      while (LINK_CLASS* last = RemoveLastPeer()) {
        if (!AsPeerLink(last)->Unlink(Self())) break;
      }
      std::lock_guard<std::recursive_mutex> guard(m_linkLock);
      return Array::GetCount() == 0 ? 1 : 0;
    }
    if (!RemovePeer(peer)) return 1;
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

 protected:
  // Called under the link lock right after peer left the peer array.
  virtual void OnPeerRemoved(LINK_CLASS* /*peer*/) {}

 private:
  // Takes peer out of the array; false when it was not there.
  bool RemovePeer(LINK_CLASS* peer) {
    std::lock_guard<std::recursive_mutex> guard(m_linkLock);
    int index = Find(peer);
    if (index < 0 || !Array::RemoveAt(index)) return false;
    OnPeerRemoved(peer);
    return true;
  }

  // Takes the last peer out of the array; null when it is empty.
  LINK_CLASS* RemoveLastPeer() {
    std::lock_guard<std::recursive_mutex> guard(m_linkLock);
    int last = Array::GetCount() - 1;
    if (last < 0) return nullptr;
    LINK_CLASS* peer = Array::GetAt(last);
    Array::RemoveAt(last);
    OnPeerRemoved(peer);
    return peer;
  }

  CLASS* Self() { return static_cast<CLASS*>(this); }
  static PeerLink* AsPeerLink(LINK_CLASS* peer) { return static_cast<PeerLink*>(peer); }

  std::recursive_mutex m_linkLock;
};
