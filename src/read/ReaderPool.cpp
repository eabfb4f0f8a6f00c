/*
 * Owns the readers in m_readers and lists the idle ones in m_free, from which Borrow takes and to
 * which GiveBack returns.
 */
#include "read/ReaderPool.h"

#include <algorithm>

#include "foundation/ZvLogger.h"

namespace zv::read {

ReaderPool::ReaderPool(StationSites& station, size_t count, std::chrono::milliseconds timeout,
                       SiteReader::Retry retry) {
  // With no reader at all, Borrow would wait forever.
  for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
    m_readers.push_back(std::make_unique<StationReader>(station, timeout, retry));
    // A reader that fails to link is logged but still lent.
    if (!m_readers.back()->Link())
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "ReaderPool::ReaderPool",
                     "Reader %zu cannot be linked to every site", i);
    m_free.push_back(m_readers.back().get());
  }
}

ReaderPool::Lease ReaderPool::Borrow() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_givenBack.wait(lock, [this] { return !m_free.empty(); });
  StationReader* reader = m_free.back();
  m_free.pop_back();
  return Lease(this, reader);
}

void ReaderPool::GiveBack(StationReader* reader) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_free.push_back(reader);
  }
  // One returned reader can serve one waiter, so one is woken.
  m_givenBack.notify_one();
}

}  // namespace zv::read
