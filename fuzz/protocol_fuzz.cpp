// Fuzzes the report framing and the message decoders with arbitrary byte streams.
//
// Input: byte 0 chooses how the stream is cut into arrivals (one read event per arrival);
// the rest is the stream. Every arrival is handed to a CZvReportSocket's reassembly through
// its Receive, exactly as a non-blocking socket would deliver it; a connection the socket
// aborts (a length field out of range) is closed and the rest of the stream goes on as a new
// connection. Every dispatched frame must have a valid length, and its body, like the raw
// stream itself, is run through every request and response decoder: whatever decodes must
// stay inside the body, and must decode to the same fields after encoding it again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Coding.h"
#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"
#include "net/ZvReportSocket.h"

using namespace zv::net;

namespace {

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      abort();                                                                     \
    }                                                                              \
  } while (0)

std::vector<uint8_t>& Scratch() {
  static std::vector<uint8_t> buffer(kMaxFrameLength + 64);
  return buffer;
}

bool Inside(const uint8_t* p, size_t n, const uint8_t* body, size_t length) {
  return p >= body && n <= length && p - body <= static_cast<ptrdiff_t>(length - n);
}

void CheckBody(const uint8_t* body, size_t length) {
  uint32_t type = 0;
  if (!PeekMessageType(body, length, &type)) return;
  uint8_t* out = Scratch().data();

  CreateRequest create, create2;
  if (CreateRequest::Decode(body, length, &create)) {
    FUZZ_CHECK(create.handleType >= READ_SITE && create.handleType <= READ_SITE_DATE_TIME_IMAGE);
    FUZZ_CHECK(memchr(create.path, 0, sizeof create.path) != nullptr);
    create.Encode(out);
    FUZZ_CHECK(CreateRequest::Decode(out, CreateRequest::kSize, &create2));
    FUZZ_CHECK(strcmp(create.path, create2.path) == 0 && create.stamp == create2.stamp &&
               create.requesterHandle == create2.requesterHandle);
  }
  CloseRequest close;
  if (CloseRequest::Decode(body, length, &close)) {
    close.Encode(out);
    CloseRequest close2;
    FUZZ_CHECK(CloseRequest::Decode(out, CloseRequest::kSize, &close2) && close2.handle == close.handle);
  }
  ListRequest list;
  if (ListRequest::Decode(body, length, &list)) {
    FUZZ_CHECK(list.count >= 0 && list.count <= ListResponse::MaxRecords(list.messageType));
    FUZZ_CHECK(list.position >= 0);
    list.Encode(out);
    ListRequest list2;
    FUZZ_CHECK(ListRequest::Decode(out, ListRequest::kSize, &list2));
    FUZZ_CHECK(list2.count == list.count && list2.position == list.position &&
               list2.messageType == list.messageType);
  }
  BackgroundRequest background;
  if (BackgroundRequest::Decode(body, length, &background)) background.Encode(out);
  ImageRequest image;
  if (ImageRequest::Decode(body, length, &image)) {
    FUZZ_CHECK(image.number >= 0);
    image.Encode(out);
  }
  CreateResponse created;
  if (CreateResponse::Decode(body, length, &created)) created.Encode(out);
  CloseResponse closed;
  if (CloseResponse::Decode(body, length, &closed)) closed.Encode(out);

  ListResponse records;
  if (ListResponse::Decode(body, length, &records)) {
    const size_t r = ListResponse::RecordSize(records.messageType);
    FUZZ_CHECK(r != 0 && records.position >= 0);
    FUZZ_CHECK(Inside(records.records, r * records.count, body, length));
    const size_t n = records.Encode(out, Scratch().size());
    if (records.count <= static_cast<uint32_t>(ListResponse::MaxRecords(records.messageType))) {
      FUZZ_CHECK(n == ListResponse::BodySize(records.messageType, records.count));
      ListResponse again;
      FUZZ_CHECK(ListResponse::Decode(out, n, &again));
      FUZZ_CHECK(again.count == records.count &&
                 memcmp(again.records, records.records, r * records.count) == 0);
    } else {
      FUZZ_CHECK(n == 0);
    }
  }
  BackgroundResponse picture;
  if (BackgroundResponse::Decode(body, length, &picture)) {
    FUZZ_CHECK(Inside(picture.bytes, picture.length, body, length));
    const size_t n = picture.Encode(out, Scratch().size());
    FUZZ_CHECK(n == BackgroundResponse::BodySize(picture.length));
  }
  ImageResponse event;
  if (ImageResponse::Decode(body, length, &event)) {
    FUZZ_CHECK(event.number >= 0 && Inside(event.bytes, event.length, body, length));
    const size_t n = event.Encode(out, Scratch().size());
    FUZZ_CHECK(n == ImageResponse::BodySize(event.length));
  }
}

// A report socket whose "network" is the fuzz input.
class FuzzSocket : public CZvReportSocket {
 public:
  ~FuzzSocket() override { Close(); }

  int Receive(char* buffer, int size, int) override {
    if (m_pos >= m_end) return -1;  // nothing more has arrived: would block
    const size_t n = static_cast<size_t>(size) < m_end - m_pos ? static_cast<size_t>(size) : m_end - m_pos;
    memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<int>(n);
  }

  int Dispatch(const uint8_t* frame) override {
    const uint32_t length = zv::coding::GetU32(frame);
    FUZZ_CHECK(length >= kFrameHeaderSize && length <= kMaxFrameLength);
    CheckBody(frame + kFrameHeaderSize, length - kFrameHeaderSize);
    return 1;
  }

  // One read event after `count` more bytes arrived. True when the socket aborted the
  // connection.
  bool Arrive(const uint8_t* data, size_t count) {
    m_data = data;
    m_end += count;
    // A socket that stops after a buffer's worth of frames is told again, as the poll would.
    size_t before;
    do {
      before = m_pos;
      OnReceive(0);
      if (IsAbortPending()) return true;
    } while (m_pos < m_end && m_pos != before);
    return false;
  }
  // A new connection: empty buffers, no abort pending, reading from pos on.
  void Restart(const uint8_t* data, size_t pos) {
    OnClose(0);
    CloseHandle();
    m_data = data;
    m_pos = m_end = pos;
  }
  size_t Position() const { return m_pos; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_pos = 0;
  size_t m_end = 0;
};

void QuietLogger() {
  char ini[64];
  snprintf(ini, sizeof ini, "/tmp/zvfuzz-%d.ini", static_cast<int>(getpid()));
  if (FILE* f = fopen(ini, "w")) {
    fputs("[LOGGER]\nFLAGS=0\nLEVEL=0\nFILE=/dev/null\n", f);
    fclose(f);
  }
  CZvLogger::Init(ini);
  remove(ini);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = (QuietLogger(), true);
  (void)initialised;
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  CheckBody(stream, length);

  // One socket for the whole run: its two 1 MiB buffers are not made per input.
  static FuzzSocket* socket = new FuzzSocket;
  socket->Restart(stream, 0);
  // Arrival sizes: a small pseudo-random sequence chosen by the seed (seed 0: all at once).
  uint32_t state = seed * 2654435761u + 1;
  size_t arrived = 0;
  while (arrived < length) {
    size_t piece = length - arrived;
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      piece = 1 + (state >> 16) % (seed < 128 ? 16u : 512u);
      if (piece > length - arrived) piece = length - arrived;
    }
    arrived += piece;
    if (socket->Arrive(stream, piece)) {
      // The connection is dropped; what follows arrives on a new one.
      socket->Restart(stream, arrived);
    }
  }
  // Everything that arrived was read, or the socket aborted.
  FUZZ_CHECK(socket->Position() == arrived);
  return 0;
}
