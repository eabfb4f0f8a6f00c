/*
 * Keeps two maps in step: handle to owner, and connection to its set of handles. Questions about
 * one handle use the first; Count and Release start from the second. No lock is taken here.
 */
#include "remote/ZvConnectionHandles.h"

#include <algorithm>
#include <new>

bool CZvConnectionHandles::Add(const void* connection, int handle) {
  try {
    // Takes the handle out of an earlier owner's set first; a reused number would otherwise count
    // for two connections.
    Remove(handle);
    m_handles[connection].insert(handle);
    m_owner[handle] = connection;
    return true;
  } catch (const std::bad_alloc&) {
    Remove(handle);
    return false;
  }
}

void CZvConnectionHandles::Remove(int handle) {
  auto owner = m_owner.find(handle);
  if (owner == m_owner.end()) return;
  auto set = m_handles.find(owner->second);
  if (set != m_handles.end()) {
    set->second.erase(handle);
    // A connection without handles keeps no entry, so the map does not grow with departed
    // connections.
    if (set->second.empty()) m_handles.erase(set);
  }
  m_owner.erase(owner);
}

const void* CZvConnectionHandles::GetOwner(int handle) const {
  auto owner = m_owner.find(handle);
  return owner == m_owner.end() ? nullptr : owner->second;
}

int CZvConnectionHandles::Count(const void* connection) const {
  auto set = m_handles.find(connection);
  return set == m_handles.end() ? 0 : static_cast<int>(set->second.size());
}

std::vector<int> CZvConnectionHandles::Release(const void* connection) {
  std::vector<int> released;
  auto set = m_handles.find(connection);
  if (set == m_handles.end()) return released;
  try {
    released.assign(set->second.begin(), set->second.end());
  } catch (const std::bad_alloc&) {
    released.clear();
  }
  for (int handle : released) m_owner.erase(handle);
  if (released.size() == set->second.size()) {
    m_handles.erase(set);
  } else {
    for (int handle : released) set->second.erase(handle);
  }
  std::sort(released.begin(), released.end());
  return released;
}
