#include "net/ZvReportSocket.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "foundation/Coding.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"

static_assert(CZvReportSocket::kInputBufferSize == static_cast<int>(zv::net::kMaxFrameLength));
static_assert(CZvOutputStream::kSize == zv::net::kMaxFrameLength);

CZvReportSocket::CZvReportSocket() : m_input(new (std::nothrow) uint8_t[kInputBufferSize]) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocket::CZvReportSocket", "");
}

CZvReportSocket::~CZvReportSocket() {
  Close();  // the thread must not read the buffers while they go
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocket::~CZvReportSocket", "");
}

int CZvReportSocket::Send(const char* data, int length, int) {
  return Queue("CZvReportSocket::Send1", "CZvReportSocket::Send", data, length, nullptr, 0);
}

int CZvReportSocket::Send2(const char* block1, int length1, const char* block2, int length2) {
  return Queue("CZvReportSocket::Send2", "CZvReportSocket::Send2", block1, length1, block2,
               length2);
}

int CZvReportSocket::SendReportMessage(const void* body, int length) {
  const iovec part{const_cast<void*>(body), length < 0 ? 0 : static_cast<size_t>(length)};
  return SendMessageParts(&part, 1, length);
}

int CZvReportSocket::SendReportMessage(const iovec* parts, int count) {
  uint64_t length = 0;
  for (int i = 0; parts != nullptr && i < count; ++i) length += parts[i].iov_len;
  return SendMessageParts(parts, count, static_cast<int64_t>(length));
}

int CZvReportSocket::SendMessageParts(const iovec* parts, int count, int64_t length) {
  bool valid = count >= 0 && count < kMaxParts && (count == 0 || parts != nullptr);
  for (int i = 0; valid && i < count; ++i)
    valid = parts[i].iov_len == 0 || parts[i].iov_base != nullptr;
  if (!valid || length < 0 || length > static_cast<int64_t>(zv::net::kMaxFrameLength - 8)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocket::SendReportMessage",
                   "Message of %lld bytes does not fit into one frame",
                   static_cast<long long>(length));
    return -1;
  }
  uint8_t header[zv::net::ReportPacketHeader::kSize];
  zv::net::ReportPacketHeader::ForBody(static_cast<uint32_t>(length)).Encode(header);
  iovec blocks[kMaxParts];
  blocks[0] = iovec{header, sizeof header};
  for (int i = 0; i < count; ++i) blocks[i + 1] = parts[i];
  return QueueBlocks("CZvReportSocket::Send2", "CZvReportSocket::Send2", blocks, count + 1);
}

int CZvReportSocket::Queue(const char* function, const char* flushFunction, const char* block1,
                           int length1, const char* block2, int length2) {
  if (length1 < 0 || length2 < 0 || (length1 > 0 && block1 == nullptr) ||
      (length2 > 0 && block2 == nullptr)) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, function, "Parameter are incorrect (%p,%d,%p,%d)",
                   static_cast<const void*>(block1), length1, static_cast<const void*>(block2),
                   length2);
    return -1;
  }
  const iovec blocks[2] = {{const_cast<char*>(block1), static_cast<size_t>(length1)},
                           {const_cast<char*>(block2), static_cast<size_t>(length2)}};
  return QueueBlocks(function, flushFunction, blocks, 2);
}

int CZvReportSocket::QueueBlocks(const char* function, const char* flushFunction,
                                 const iovec* blocks, int count) {
  uint64_t need = 0;
  for (int i = 0; i < count; ++i) need += blocks[i].iov_len;
  const int needed = static_cast<int>(need > 0x7FFFFFFF ? 0x7FFFFFFF : need);
  int free;
  {
    std::lock_guard<std::recursive_mutex> guard(m_OutputStream.GetLock());
    free = static_cast<int>(m_OutputStream.GetFreeSpace());
    if (need <= static_cast<uint64_t>(free)) {
      if (m_OutputStream.GetCount() > 0) {
        // Bytes already wait for the socket to drain, and the thread waits for FD_WRITE to
        // send them: the blocks join them and leave with them, in the same sends.
        for (int i = 0; i < count; ++i)
          m_OutputStream.Put(blocks[i].iov_base, static_cast<uint32_t>(blocks[i].iov_len));
        return 0;
      }
      // Nothing waits: the socket takes what it can straight from the blocks, in one send,
      // and only what it leaves is queued.
      int sent = need > 0 ? SendVector(blocks, count) : 0;
      if (sent < 0 || (sent == 0 && need > 0)) {
        CZvLogger::Log(LOG_VERBOSE, LOG_WARNING, this, flushFunction,
                       "CZvSocket::Send failed (%d instead of %d)", sent, needed);
        sent = 0;
      }
      if (static_cast<uint64_t>(sent) > need) sent = needed;
      m_OutputStream.Pass(static_cast<uint32_t>(sent));
      size_t skip = static_cast<size_t>(sent);
      for (int i = 0; i < count; ++i) {
        if (skip >= blocks[i].iov_len) {
          skip -= blocks[i].iov_len;
          continue;
        }
        m_OutputStream.Put(static_cast<const uint8_t*>(blocks[i].iov_base) + skip,
                           static_cast<uint32_t>(blocks[i].iov_len - skip));
        skip = 0;
      }
      // Bytes the socket could not take leave with FD_WRITE: let the thread ask for it.
      if (m_OutputStream.GetCount() > 0) WakeUp();
      return sent;
    }
  }
  // A peer that stops reading makes this line at the pace of its requests.
  static CZvLogLimiter limiter;
  limiter.Log(LOG_ALWAYS, LOG_ERROR, this, function,
              "Buffer space is not enough for new data (free %d, but it needs %d)", free, needed);
  OnOutputFull(free, needed);
  return -1;
}

void CZvReportSocket::OnOutputFull(int, int) {}

void CZvReportSocket::AbortAndDiscardInput() {
  m_discardInput.store(true);
  AbortConnection();
}

void CZvReportSocket::CommitInputBuffer() {
  if (!m_input) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(m_input.get());
  const uintptr_t end = begin + kInputBufferSize;
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = end & ~(page - 1);
  const bool mapped = first < last && madvise(reinterpret_cast<void*>(first), last - first,
                                              MADV_POPULATE_WRITE) == 0;
  // The pages the call left out (the buffer's ends, or all of them on a kernel without it)
  // are touched one by one; the buffer's bytes mean nothing while no frame is under way.
  volatile uint8_t* bytes = m_input.get();
  for (uintptr_t at = begin; at < end; at = (at + page) & ~(page - 1))
    if (!mapped || at < first || at >= last) bytes[at - begin] = 0;
}

int CZvReportSocket::Flush() {
  // The ring's bytes go to the socket in place, both spans of a wrapped ring in one call,
  // until the socket takes no more.
  int total = 0;
  while (m_OutputStream.GetCount() > 0) {
    const uint8_t* first;
    const uint8_t* second;
    uint32_t firstLength, secondLength;
    m_OutputStream.GetSpans(&first, &firstLength, &second, &secondLength);
    const uint32_t n = firstLength + secondLength;
    const int sent = SendGather(first, firstLength, second, secondLength);
    if (sent <= 0) break;
    const uint32_t taken = static_cast<uint32_t>(sent) < n ? static_cast<uint32_t>(sent) : n;
    m_OutputStream.Remove(taken);
    total += static_cast<int>(taken);
  }
  return total;
}

void CZvReportSocket::OnSend(int) {
  std::lock_guard<std::recursive_mutex> guard(m_OutputStream.GetLock());
  Flush();
}

void CZvReportSocket::OnClose(int) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_OutputStream.GetLock());
    m_OutputStream.Clear();
  }
  m_received = 0;
  m_discardInput.store(false);
}

void CZvReportSocket::OnReceive(int error) {
  ReceiveFrames(error);
  if (!m_wholeFrameWakeUps) return;
  // Wake up again when the rest of the current frame is there (or at once for any byte when
  // no frame is under way), so that a large frame costs one wake-up, not one per segment.
  int rest = 1;
  if (m_received > 0 && m_received < static_cast<int>(zv::net::kFrameHeaderSize)) {
    rest = static_cast<int>(zv::net::kFrameHeaderSize) - m_received;
  } else if (m_received > 0) {
    const uint32_t length = zv::coding::GetU32(m_input.get());
    if (length <= zv::net::kMaxFrameLength && static_cast<int>(length) > m_received)
      rest = static_cast<int>(length) - m_received;
  }
  SetReceiveLowWater(rest);
}

void CZvReportSocket::ReceiveFrames(int error) {
  if (error != 0) {
    m_received = 0;
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocket::OnReceive", "Error %d received",
                   error);
    return;
  }
  if (!m_input || m_discardInput.load()) return;
  char* buffer = reinterpret_cast<char*>(m_input.get());
  int dispatched = 0;
  while (true) {
    // As much as the socket holds and the buffer takes: usually a whole frame in one call.
    const int room = kInputBufferSize - m_received;
    const int got = Receive(buffer + m_received, room, 0);
    if (got <= 0) return;
    m_received += got;
    int start = 0;
    while (m_received - start >= static_cast<int>(zv::net::kFrameHeaderSize)) {
      const uint32_t length = zv::coding::GetU32(m_input.get() + start);
      if (length < zv::net::kFrameHeaderSize || length > zv::net::kMaxFrameLength) {
        // Any peer can send this as often as it connects.
        static CZvLogLimiter limiter;
        limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocket::OnReceive",
                    "Frame length %u is out of range [8..%u], connection closed", length,
                    zv::net::kMaxFrameLength);
        m_received = 0;
        AbortAndDiscardInput();
        return;
      }
      if (m_received - start < static_cast<int>(length)) break;
      Dispatch(m_input.get() + start);
      if (m_discardInput.load()) {
        // The connection is being closed (its owner gave up on it): the rest is not read.
        m_received = 0;
        return;
      }
      start += static_cast<int>(length);
      dispatched += static_cast<int>(length);
    }
    // The start of the next frame moves to the front: a frame always fits behind it.
    if (start > 0) {
      memmove(buffer, buffer + start, static_cast<size_t>(m_received - start));
      m_received -= start;
    }
    if (got < room) return;  // the socket is drained; the rest comes with the next read event
    // A peer that never pauses must not keep the thread from its stop event: after a
    // buffer's worth of frames, return; the bytes left are reported again at once.
    if (dispatched >= kInputBufferSize) return;
  }
}

int CZvReportSocket::Dispatch(const uint8_t* frame) {
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocket::Dispatch",
                 "Received packed with unknown type %d", static_cast<int>(frame[4]));
  return 0;
}

int CZvReportSocket::GetOutputCount() {
  std::lock_guard<std::recursive_mutex> guard(m_OutputStream.GetLock());
  return static_cast<int>(m_OutputStream.GetCount());
}

void CZvReportSocket::GetOutputPositionsForTest(uint32_t* read, uint32_t* write) {
  std::lock_guard<std::recursive_mutex> guard(m_OutputStream.GetLock());
  *read = m_OutputStream.GetReadPosition();
  *write = m_OutputStream.GetWritePosition();
}

int CZvReportSocket::IsOutputPending() { return GetOutputCount() > 0 ? 1 : 0; }
