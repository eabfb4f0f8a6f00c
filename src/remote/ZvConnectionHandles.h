// CZvConnectionHandles: which served connection owns which handle of the remote client. A
// handle opened by a connection's Create belongs to that connection alone: other
// connections are refused it, and when the connection closes every handle it still holds is
// closed on its behalf. Connections are identified by address only (never dereferenced).
//
// Owned by value by the remote client; guarded by the remote client's link lock (the loader
// client's critical section), which every caller holds. Called on the connection threads and
// on the thread that shuts the remote client down.
#pragma once

#include <unordered_map>
#include <unordered_set>
#include <vector>

class CZvConnectionHandles {
 public:
  // The most handles one connection may hold open.
  static constexpr int kMaxPerConnection = 256;

  // Records handle as owned by connection (a handle has one owner). False when no memory.
  bool Add(const void* connection, int handle);
  // Forgets handle, whoever owns it.
  void Remove(int handle);
  // The connection that owns handle; null when none does.
  const void* GetOwner(int handle) const;
  // The number of handles connection owns.
  int Count(const void* connection) const;
  // Forgets every handle of connection and returns them, lowest first.
  std::vector<int> Release(const void* connection);
  // Handles owned by any connection.
  int GetTotal() const { return static_cast<int>(m_owner.size()); }

 private:
  std::unordered_map<int, const void*> m_owner;
  std::unordered_map<const void*, std::unordered_set<int>> m_handles;
};
