#include "net/ZvReportSocket.h"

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
  if (length < 0 || static_cast<uint32_t>(length) > zv::net::kMaxFrameLength - 8) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocket::SendReportMessage",
                   "Message of %d bytes does not fit into one frame", length);
    return -1;
  }
  uint8_t header[zv::net::ReportPacketHeader::kSize];
  zv::net::ReportPacketHeader::ForBody(static_cast<uint32_t>(length)).Encode(header);
  return Send2(reinterpret_cast<const char*>(header), sizeof header,
               static_cast<const char*>(body), length);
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
  const uint64_t need = static_cast<uint64_t>(length1) + static_cast<uint64_t>(length2);
  const int needed = static_cast<int>(need > 0x7FFFFFFF ? 0x7FFFFFFF : need);
  int free;
  {
    std::lock_guard<std::recursive_mutex> guard(m_OutputStream.GetLock());
    free = static_cast<int>(m_OutputStream.GetFreeSpace());
    if (need <= static_cast<uint64_t>(free)) {
      m_OutputStream.Put(block1, static_cast<uint32_t>(length1));
      m_OutputStream.Put(block2, static_cast<uint32_t>(length2));
      const int sent = Flush(flushFunction, true);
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

int CZvReportSocket::Flush(const char* function, bool warn) {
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
    if (sent <= 0) {
      if (warn) {
        CZvLogger::Log(LOG_VERBOSE, LOG_WARNING, this, function,
                       "CZvSocket::Send failed (%d instead of %d)", sent, static_cast<int>(n));
      }
      break;
    }
    const uint32_t taken = static_cast<uint32_t>(sent) < n ? static_cast<uint32_t>(sent) : n;
    m_OutputStream.Remove(taken);
    total += static_cast<int>(taken);
  }
  return total;
}

void CZvReportSocket::OnSend(int) {
  std::lock_guard<std::recursive_mutex> guard(m_OutputStream.GetLock());
  Flush("CZvReportSocket::OnSend", false);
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
        CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSocket::OnReceive",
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
