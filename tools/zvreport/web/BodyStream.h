// The body of a web answer made as it is sent: the daemon asks for the next part each time
// the connection has room for more bytes, so a long answer is read a page at a time and never
// held whole. It keeps what it reads through (the reader its request borrowed) until the
// daemon lets it go, after the last byte or when the connection ends. Made on a connection
// thread and used on that connection's thread alone; no lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zv::tool::web {

class BodyStream {
 public:
  enum class Part { kMore, kLast, kFailed };

  virtual ~BodyStream() = default;
  // Appends the next part of the body to *out: kMore, kLast when the body is whole, or
  // kFailed when it cannot go on (Failure() says why; the answer is cut short).
  virtual Part Next(std::string* out) = 0;
  // The read result that failed.
  virtual int Failure() const = 0;

  // Keeps `held` alive as long as the stream.
  void Keep(std::shared_ptr<void> held) { m_held = std::move(held); }
  // How a stream that waits long between parts (an event stream) learns that its client has
  // gone: set by the daemon when it queues the answer.
  void SetPeerGone(std::function<bool()> gone) { m_peerGone = std::move(gone); }
  bool PeerGone() const { return m_peerGone && m_peerGone(); }

 private:
  std::function<bool()> m_peerGone;
  std::shared_ptr<void> m_held;  // let go after the parts above are gone
};

}  // namespace zv::tool::web
