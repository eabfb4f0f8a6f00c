// CZvReportSocket: a CZvSocket that speaks the report framing. A frame goes to the socket
// straight from the caller's blocks in one gathered send when nothing is queued before it;
// what the socket does not take then is kept in the 1 MiB ring m_OutputStream. While bytes
// wait in the ring (the socket is full, or not connected yet) new frames only join them, and
// the socket thread sends the whole ring, both spans in one send, each time the socket
// drains (FD_WRITE); no send is tried per frame then. Send2 queues two blocks (a frame header
// and its body) as one unit, so frames sent by several threads never interleave. Incoming
// bytes are read into a 1 MiB input buffer as far as it takes them, and Dispatch is called
// once per complete frame in it (8 <= length <= 1 MiB; a length field outside that range is
// logged, rate-limited, and the connection is closed); the start of an incomplete frame then
// moves to the buffer's front. While a frame is under way the socket's receive low-water mark
// is its rest, so a large frame wakes the thread once, when it is all there
// (SetWholeFrameWakeUps(false) keeps one wake-up per segment). A frame that does not fit into
// m_OutputStream is refused (a rate-limited log line) and OnOutputFull is called; this base
// keeps the connection, a served connection closes it.
//
// Threads and locks: Send, Send2 and SendReportMessage may be called from any thread; they
// hold the ring's lock from the free-space test to the end of their send, and OnSend and
// OnClose take it too. OnReceive, Dispatch and the input buffer belong to the socket's own thread.
// No other lock is taken while the ring's lock is held, except the socket's handle lock
// inside the plain send. A subclass that replaces Dispatch must stop the thread (Close or
// its owner's Destroy) in its own destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/ZvOutputStream.h"
#include "net/ZvSocket.h"

class CZvReportSocket : public CZvSocket {
 public:
  static constexpr int kInputBufferSize = 1048576;

  CZvReportSocket();
  ~CZvReportSocket() override;

  // Queues the whole block or nothing, then flushes (flags are not used). -1 when the block
  // does not fit into m_OutputStream; otherwise the bytes handed to the socket during this
  // call (0 when everything is still queued; more than length when older bytes went too).
  int Send(const char* data, int length, int flags) override;
  // Queues both blocks one after the other as one unit (both or neither), then flushes; the
  // same result as Send.
  int Send2(const char* block1, int length1, const char* block2, int length2);
  // Sends one report message: a type-1 frame header (length = length + 8) and the body, as
  // Send2 does. -1 as well when the frame would be longer than 1 MiB.
  int SendReportMessage(const void* body, int length);
  // The same with a body in count parts (fewer than kMaxParts), gathered without copying them
  // together first: the parts go to the socket in place, and only what it does not take at
  // once is queued.
  static constexpr int kMaxParts = 8;
  int SendReportMessage(const iovec* parts, int count);

  void OnClose(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  // Called once per complete frame with a pointer to it, header first; the length field of
  // the header is between 8 and 1 MiB and that many bytes are readable. This base version
  // handles no type and logs it.
  virtual int Dispatch(const uint8_t* frame);

  // Bytes queued and not yet handed to the socket.
  int GetOutputCount();
  // For tests: the ring's read and write positions.
  void GetOutputPositionsForTest(uint32_t* read, uint32_t* write);

 protected:
  int IsOutputPending() override;
  // A block of need bytes did not fit into m_OutputStream (free bytes left); called by the
  // sending thread after the ring's lock is released. This version does nothing.
  virtual void OnOutputFull(int free, int need);
  // Socket thread: bytes of the incomplete frame in the input buffer (0: none).
  int GetReceivedCount() const { return m_received; }
  // Ends the connection: nothing more is read or dispatched, FD_CLOSE follows. Any thread.
  void AbortAndDiscardInput();
  // Maps every page of the input buffer now, in one call, rather than one page fault at a
  // time while the first large frame is read (256 of them for a 1 MiB frame, on the socket's
  // thread, while the frame waits). For the reading end of a connection, whose responses run
  // up to 1 MiB; called by the owner while no frame is under way.
  void CommitInputBuffer();
  // Whether a frame under way wakes the thread only once its rest has arrived (the default)
  // or for every segment (a served connection, whose idle time counts from the last bytes
  // received). Set before the thread runs.
  void SetWholeFrameWakeUps(bool on) { m_wholeFrameWakeUps = on; }

 private:
  int Queue(const char* function, const char* flushFunction, const char* block1, int length1,
            const char* block2, int length2);
  // Queues the blocks as one unit (all or none) and sends: straight from the blocks when
  // nothing is queued (the rest is queued), behind the queued bytes otherwise.
  int QueueBlocks(const char* function, const char* flushFunction, const iovec* blocks,
                  int count);
  int SendMessageParts(const iovec* parts, int count, int64_t length);
  // Reads what has arrived and dispatches every whole frame (OnReceive without the low-water
  // mark it sets afterwards).
  void ReceiveFrames(int error);
  // Hands queued bytes to the socket until it takes no more; the ring's lock is held.
  int Flush();

  std::unique_ptr<uint8_t[]> m_input;
  int m_received = 0;
  std::atomic<bool> m_discardInput{false};  // the connection is being aborted; read nothing more
  bool m_wholeFrameWakeUps = true;
  CZvOutputStream m_OutputStream;
};
