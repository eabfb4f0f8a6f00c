// CZvReadAhead: what a remote provider asks the station for ahead of the readers of one
// handle, so that a transfer overlaps the reader's own work instead of following it.
//
// Session records: while the station streams them (its last answer on the handle brought
// records and said "more"), kPages pages of the reader's own page size beyond the furthest
// range a read asked for are fetched. Pictures: a reader that asks for each picture right after
// the one before has the next one fetched while it reads this one; one picture ahead, each
// number once. The owner checks the rest (the handle open and not closing, nothing else wanted
// for it, the picture neither cached nor known to be missing) and makes the request.
//
// A plain value inside a handle's remote info (HandleRemoteInfo), guarded by the remote
// provider's lock like the rest of it.
#pragma once

#include <cstdint>

class CZvReadAhead {
 public:
  static constexpr int kPages = 2;

  // Session records. A read asks for count records from position.
  void OnRead(int64_t position, int count) {
    if (position + count < m_readTo) return;
    m_readTo = position + count;
    m_page = count;
  }
  // The station answered: it brought records and had more (true), or not.
  void OnAnswer(bool streaming) { m_streaming = streaming; }
  // Records could not be placed, or the connection went: nothing more is fetched ahead until
  // the station streams again.
  void Stop() { m_streaming = false; }
  // Whether the records from next on are to be fetched ahead, for a reader whose read ended at
  // readEnd (ReadTo() for the furthest read); next < 0: nothing to fetch.
  bool WantsRecords(int64_t next, int64_t readEnd) const {
    return m_streaming && next >= 0 && next < readEnd + int64_t{kPages} * m_page;
  }
  int64_t ReadTo() const { return m_readTo; }
  // The page size of the furthest read.
  int Page() const { return m_page; }

  // Pictures. A read asks for picture number (repeats of the same read change nothing).
  void OnPictureRead(int64_t number) {
    if (number == m_lastPicture) return;
    m_inOrder = number == m_lastPicture + 1;
    m_lastPicture = number;
  }
  // Whether picture number is to be fetched ahead now; true once for each number.
  bool TakePicture(int64_t number) {
    if (!m_inOrder || m_lastPicture != number - 1 || m_aheadPicture == number) return false;
    m_aheadPicture = number;
    return true;
  }

 private:
  int64_t m_readTo = 0;
  int m_page = 0;
  bool m_streaming = false;
  int64_t m_lastPicture = -1;
  bool m_inOrder = false;
  int64_t m_aheadPicture = -1;
};
