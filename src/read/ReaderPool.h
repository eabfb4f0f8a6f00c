// A few readers of one station for requests served at once (the web viewer's workers): each
// request borrows a reader for its whole length and gives it back at the end, so that
// different requests read at the same time, each with its own watch of its site. The readers
// are made and linked to every site in the constructor, on the station's controlling thread;
// Borrow is called on any thread and waits while every reader is lent. m_lock guards the list
// of free readers; a lent reader belongs to its borrower alone. The station outlives the
// pool, and the pool outlives every lease.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "read/StationReader.h"
#include "read/StationSites.h"

namespace zv::read {

class ReaderPool {
 public:
  // A borrowed reader, given back when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : m_pool(other.m_pool), m_reader(other.m_reader) {
      other.m_reader = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (m_reader != nullptr) m_pool->GiveBack(m_reader);
    }
    StationReader& operator*() const { return *m_reader; }
    StationReader* operator->() const { return m_reader; }

   private:
    friend class ReaderPool;
    Lease(ReaderPool* pool, StationReader* reader) : m_pool(pool), m_reader(reader) {}
    ReaderPool* m_pool;
    StationReader* m_reader;
  };

  // count readers (at least one), each with the timeout, linked to every site of the station.
  ReaderPool(StationSites& station, size_t count, std::chrono::milliseconds timeout,
             SiteReader::Retry retry = {});
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Waits until a reader is free and lends it.
  Lease Borrow();
  size_t Size() const { return m_readers.size(); }

 private:
  void GiveBack(StationReader* reader);

  std::vector<std::unique_ptr<StationReader>> m_readers;
  std::mutex m_lock;
  std::condition_variable m_givenBack;
  std::vector<StationReader*> m_free;  // guarded by m_lock
};

}  // namespace zv::read
