// CZvConnectionTimeouts: the three deadlines of a served connection. A peer that sends no
// complete frame (a request) within the first-frame time of its accept, that sends nothing for
// the idle time, or that leaves a frame incomplete for the frame time (a peer stalling inside a
// large frame), is due to be closed. Times are monotonic milliseconds passed in by the caller,
// so the rules can be checked without waiting.
//
// Owned by value by one server connection and used only on that connection's own thread;
// no lock.
#pragma once

#include <cstdint>

class CZvConnectionTimeouts {
 public:
  enum Expiry { kNone = 0, kIdle = 1, kFrame = 2, kFirstFrame = 3 };

  // Starts the clocks: the connection was accepted at nowMs.
  void Start(int64_t nowMs, int idleMs, int frameMs, int firstFrameMs);
  // Bytes arrived at nowMs; partialFrame: a frame is incomplete afterwards; frameCompleted: at
  // least one frame was completed by them (what is left started a new frame).
  void OnReceived(int64_t nowMs, bool partialFrame, bool frameCompleted);
  // Milliseconds until the nearest deadline (0 when one has passed); -1 before Start.
  int DelayMs(int64_t nowMs) const;
  // Which deadline has passed at nowMs (the idle one first, then the first frame's).
  Expiry Expired(int64_t nowMs) const;

  int GetIdleMs() const { return m_idleMs; }
  int GetFrameMs() const { return m_frameMs; }
  int GetFirstFrameMs() const { return m_firstFrameMs; }

 private:
  int m_idleMs = 0;
  int m_frameMs = 0;
  int m_firstFrameMs = 0;
  int64_t m_lastReceiveMs = -1;  // -1: not started
  int64_t m_frameStartMs = -1;   // -1: no frame is incomplete
  int64_t m_acceptMs = -1;       // -1: a frame was completed (or not started)
};
