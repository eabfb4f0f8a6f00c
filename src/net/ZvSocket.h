// CZvSocket: one non-blocking IPv4 socket with its own event thread (a CThread). The thread
// polls the CThread stop event, the socket's network event (an eventfd that wakes the thread
// when what it must wait for changes) and the socket itself, turns the poll result into
// network events and calls one virtual handler per event, in the order OnAccept, OnConnect,
// OnClose, OnReceive, OnSend, OnOutOfBandData. Poll is level-triggered; the events behave
// as edge events all the same:
//   FD_ACCEPT   the listening socket has a pending connection;
//   FD_CONNECT  a connection attempt ended (error 0: connected; FD_WRITE follows at once);
//   FD_READ     bytes arrived; not reported again until the handler has called Receive;
//   FD_CLOSE    the peer closed (error 0) or the connection failed (an errno value), reported
//               once, and only when no unread bytes are left, so nothing sent before a close
//               is lost; the socket is not polled again until it is re-created;
//   FD_WRITE    the socket takes data again; asked for only while IsOutputPending says so;
//   FD_OOB      urgent data arrived; the urgent byte is discarded after the handler.
// Error codes handed to the handlers and kept as the last error are errno values. Stream
// sockets (client and accepted ones) send without Nagle's delay (TCP_NODELAY): a frame leaves
// as soon as it is handed over, and its last segment never waits for the acknowledgement of
// the one before; frames that wait together still leave together, in one gathered send.
//
// Ownership and threads: the owner calls Create, Listen, Connect, SelectEvents, Close and
// destroys the object, never concurrently with each other, and never on the socket's own
// thread (Close stops the thread with a wait). Send may be called from any thread: the
// socket handle is guarded for it by the handle lock, which also covers replacing the
// handle on the socket's own thread (a client re-creating its socket). The thread exists
// exactly while a non-empty event mask is selected. A class that overrides a handler must
// stop the thread (Close) in its own destructor, before its members go.
// Timed sockets: a subclass that returns a delay from GetTimerDelayMs has its thread wake
// after at most that long (a poll time-out, no busy loop) and OnTimer called on its thread
// after every round of the event loop; it checks its own deadlines there.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/Thread.h"
#include "platform/Event.h"

class CZvSocket : public CThread {
 public:
  static constexpr int INVALID_SOCKET = -1;

  // Network events, the bits of an event mask.
  static constexpr long FD_READ = 0x01;
  static constexpr long FD_WRITE = 0x02;
  static constexpr long FD_OOB = 0x04;
  static constexpr long FD_ACCEPT = 0x08;
  static constexpr long FD_CONNECT = 0x10;
  static constexpr long FD_CLOSE = 0x20;
  static constexpr long FD_ALL_EVENTS = 63;
  // Bit numbers, the index of each event's error code.
  static constexpr int FD_READ_BIT = 0;
  static constexpr int FD_WRITE_BIT = 1;
  static constexpr int FD_OOB_BIT = 2;
  static constexpr int FD_ACCEPT_BIT = 3;
  static constexpr int FD_CONNECT_BIT = 4;
  static constexpr int FD_CLOSE_BIT = 5;
  static constexpr int FD_MAX_EVENTS = 6;

  CZvSocket();
  ~CZvSocket() override;

  using CThread::Create;
  // Creates an AF_INET socket of the type (SOCK_STREAM), binds it to the port (0: any) and
  // to the dotted address (null: any), then selects the events. 1 on success, 0 on failure.
  // A socket that already exists is closed first.
  int Create(unsigned port, int type, long events, const char* address);
  // Non-zero events: remember the mask and start the thread when none was selected before.
  // Zero: clear the mask and stop the thread (with a wait) when one was selected.
  int SelectEvents(long events);
  int Listen(int backlog);
  // Starts a connection attempt to host (a dotted address, else a name resolved now through
  // getaddrinfo, IPv4) and port. 1 when connected at once; 0 otherwise, with the last error
  // EINPROGRESS when the attempt is under way (FD_CONNECT tells how it ends) and EINVAL for
  // a host that cannot be resolved.
  int Connect(const char* host, unsigned port);

  // Stops the thread with a wait, closes the socket, clears the mask. The Stop result: 0
  // when the thread had to be abandoned or Close was called on the thread itself.
  virtual int Close();
  // Accepts one pending connection of this listening socket into connection, which must
  // have no socket yet; the connection then selects this socket's mask (its thread starts).
  virtual int Accept(CZvSocket& connection, sockaddr* address, socklen_t* addressLength);
  // Plain send and recv on the socket (non-blocking, no SIGPIPE); results as the system's,
  // -1 with the last error set on failure.
  virtual int Send(const char* data, int length, int flags);
  virtual int Receive(char* buffer, int size, int flags);
  // Accepts one pending connection of this listening socket and closes it at once (a peer
  // refused by a connection limit). 1 when one was taken; its address goes to address.
  int RefusePending(sockaddr* address, socklen_t* addressLength);
  // Gathers up to two blocks into one send (as Send: the bytes taken, -1 on failure).
  int SendGather(const void* block1, size_t length1, const void* block2, size_t length2,
                 int flags = 0);
  // Gathers count blocks (at most IOV_MAX) into one plain send; as SendGather. Every send of
  // the socket goes through it.
  virtual int SendVector(const iovec* blocks, int count, int flags = 0);
  virtual void OnAccept(int error);
  virtual void OnConnect(int error);
  virtual void OnClose(int error);
  virtual void OnOutOfBandData(int error);
  virtual void OnReceive(int error);
  virtual void OnSend(int error);

  int GetSocket() const { return m_socket.load(); }
  zv::platform::Event* GetNetworkEvent() { return m_networkEvent.get(); }
  long GetEventMask() const { return m_eventMask.load(); }
  int GetLastError() const { return m_lastError.load(); }
  // The local port the socket is bound to (an ephemeral one after Create with port 0).
  unsigned GetLocalPort() const;
  // A monotonic clock in milliseconds, for the deadlines of timed sockets.
  static int64_t NowMs();

 protected:
  // What WaitForEvents saw.
  static constexpr int kWaitEnded = -1;    // stop event set, or the wait failed
  static constexpr int kWaitNetwork = 0;   // network events (if any) were dispatched
  static constexpr int kWaitExtra = 1;     // bit: the extra descriptor is readable

  int ThreadProc() override;
  // One round of the event loop: polls stop event, network event, socket and extraFd (-1:
  // none), dispatches the socket's events and reports whether extraFd became readable.
  int WaitForEvents(int extraFd);
  // Calls the handlers of the events set in `events` (already filtered by the mask), each
  // with its error code errors[bit], in the documented order.
  void DispatchNetworkEvents(long events, const int* errors);
  // True while bytes wait to be sent: the thread then asks the socket for FD_WRITE.
  virtual int IsOutputPending();
  // The longest the thread may wait before OnTimer must run: -1 (the default) for no limit.
  // Called on the socket's own thread before every wait.
  virtual int GetTimerDelayMs();
  // Called on the socket's own thread after every wait for which GetTimerDelayMs gave a delay.
  virtual void OnTimer();
  // Wakes the thread so that it recomputes what it waits for.
  void WakeUp();
  // FD_READ is reported only once at least `bytes` have arrived (or the peer closed): a
  // reader that knows how much of a frame is still to come is woken once for it, not once per
  // segment, and the system makes room for that much. 1 is the default. Socket thread.
  void SetReceiveLowWater(int bytes);
  // Shuts the connection down; FD_CLOSE with ECONNABORTED is reported next on the socket's
  // own thread, whatever else is pending. Any thread (the thread is woken).
  void AbortConnection();
  int IsAbortPending() const { return m_abortPending.load(); }
  // Closes only the socket handle (and forgets an abort of its connection), leaving thread,
  // network event and mask as they are.
  void CloseHandle();
  // Listening sockets: bind with SO_REUSEADDR, so that a restarted server gets its port back
  // while connections of the previous one linger in TIME_WAIT. Set before Create.
  void SetReuseAddress(bool reuse) { m_reuseAddress = reuse; }
  // Accept without selecting: the connection takes the socket; its thread is not started.
  int AcceptPending(CZvSocket& connection, sockaddr* address, socklen_t* addressLength);

 private:
  enum State { kIdle, kConnecting, kConnected, kListening, kDown };

  void SetHandle(int fd, State state);
  // accept4 on the listening socket (non-blocking, close-on-exec): the new descriptor, or -1
  // with the last error set.
  int AcceptOne(sockaddr* address, socklen_t* addressLength);
  short InterestFor(State state);
  void HandlePollResult(int fd, State state, short revents);

  mutable std::mutex m_handleLock;  // guards replacing/closing m_socket against Send
  std::atomic<int> m_socket{INVALID_SOCKET};
  std::atomic<int> m_state{kIdle};
  std::atomic<long> m_eventMask{0};
  std::atomic<int> m_lastError{0};
  std::atomic<int> m_readEnabled{1};   // FD_READ may be reported (re-armed by Receive)
  std::atomic<int> m_abortPending{0};
  std::atomic<int> m_lowWater{1};  // the receive low-water mark of the current handle
  bool m_reuseAddress = false;
  std::unique_ptr<zv::platform::Event> m_networkEvent;  // auto-reset; lives as the object
};
