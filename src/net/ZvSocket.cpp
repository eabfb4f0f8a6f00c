/*
 * Turns the level-triggered results of poll into one-time handler calls for a single socket. Other
 * threads change the handle, state, mask or abort flag, all atomics, and then call WakeUp; the
 * loop in ThreadProc reads them afresh on each pass of WaitForEvents, so a change has to be stored
 * before the wake. HandlePollResult moves the state from connecting to connected or down, and
 * DispatchNetworkEvents calls the handlers. The handle lock keeps a descriptor from being closed
 * or replaced while SendVector or AbortConnection uses it.
 */
#include "net/ZvSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"

namespace {

// Reading SO_ERROR also clears it, so the value has to be kept by the caller. If the query itself
// fails its errno is returned, so a broken descriptor does not look like success.
int SocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Frames leave as soon as they are queued: a frame's last segment must not wait for the
// acknowledgement of the one before (Nagle's rule against the peer's delayed ACK). Small
// frames queued together still leave together, gathered from the output ring.
void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int BytesAvailable(int fd) {
  int n = 0;
  // A failed query counts as nothing to read, which lets HandlePollResult report the close instead
  // of waiting for bytes.
  if (ioctl(fd, FIONREAD, &n) != 0) return 0;
  return n;
}

// Resolves host (dotted address first, then a name lookup, IPv4 only). False when unknown.
bool ResolveHost(const char* host, in_addr* address) {
  if (host == nullptr || host[0] == '\0') return false;
  if (inet_pton(AF_INET, host, address) == 1) return true;
  addrinfo hints{};
  // Without the family and type, the lookup could return IPv6 entries and the same address once
  // per socket type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(list);
  return found;
}

}  // namespace

CZvSocket::CZvSocket() : m_networkEvent(std::make_unique<zv::platform::Event>(false, false)) {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvSocket::CZvSocket", "");
}

CZvSocket::~CZvSocket() {
  // In a destructor this reaches CZvSocket::Close even if a subclass overrides it. The thread has
  // to end here, before m_networkEvent, which it polls, is destroyed.
  Close();
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvSocket::~CZvSocket", "");
}

// Sets the options before bind, and selects the events last, when the handle is in place. Until
// SetHandle takes the descriptor over, each failure path must close it itself; afterwards
// CloseHandle does.
int CZvSocket::Create(unsigned port, int type, long events, const char* address) {
  in_addr bindAddress{};
  bindAddress.s_addr = htonl(INADDR_ANY);
  if (address != nullptr && inet_pton(AF_INET, address, &bindAddress) != 1) {
    m_lastError.store(EINVAL);
    return 0;
  }
  int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    m_lastError.store(errno);
    return 0;
  }
  if (m_reuseAddress) {
    // A restarted server must be able to bind its port while old connections linger.
    int on = 1;
    // SO_REUSEADDR influences bind, so it has to be set before it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (type == SOCK_STREAM) SetNoDelay(fd);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr = bindAddress;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    m_lastError.store(errno);
    close(fd);
    return 0;
  }
  // An earlier handle is closed here, once the new one is bound. A thread that is already running
  // picks up the new handle when SelectEvents wakes it.
  SetHandle(fd, kIdle);
  if (!SelectEvents(events)) {
    CloseHandle();
    return 0;
  }
  return 1;
}

// The previous mask tells whether a thread exists. From 0 to 0x21 starts one, from 0x21 to 0x01
// just wakes it to use the new mask, from 0x01 to 0 stops it, and 0 to 0 does nothing and
// succeeds.
int CZvSocket::SelectEvents(long events) {
  // The mask is stored before the thread starts, so its first round already filters by it.
  const long before = m_eventMask.exchange(events);
  if (events != 0) {
    if (!m_networkEvent || !m_networkEvent->IsValid()) {
      // Putting the old mask back keeps mask and thread in step; otherwise the next call would
      // take the thread for running and merely wake it.
      m_eventMask.store(before);
      return 0;
    }
    if (before == 0) return CThread::Create(0);
    WakeUp();
    return 1;
  }
  if (before != 0) return CThread::Stop(1);
  return 1;
}

int CZvSocket::Listen(int backlog) {
  const int fd = m_socket.load();
  if (fd < 0 || listen(fd, backlog) != 0) {
    m_lastError.store(fd < 0 ? EBADF : errno);
    return 0;
  }
  // An idle socket is left out of the poll. The new state must be stored before the wake, or the
  // thread could work out its interest from the old one and go back to sleep.
  m_state.store(kListening);
  WakeUp();
  return 1;
}

int CZvSocket::Connect(const char* host, unsigned port) {
  in_addr address{};
  if (!ResolveHost(host, &address)) {
    m_lastError.store(EINVAL);
    return 0;
  }
  const int fd = m_socket.load();
  if (fd < 0) {
    m_lastError.store(EBADF);
    return 0;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr = address;
  // Flags left from an earlier connection are cleared before the attempt starts; a stale abort
  // would end the new connection at once.
  m_readEnabled.store(1);
  m_abortPending.store(0);
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  } while (result != 0 && errno == EINTR);
  // errno is saved right away, since the calls that follow may change it.
  const int error = result == 0 ? 0 : errno;
  // Connected at once or under way: FD_CONNECT reports the end of the attempt either way.
  if (result == 0 || error == EINPROGRESS) {
    m_state.store(kConnecting);
    WakeUp();
  }
  m_lastError.store(error);
  return result == 0 ? 1 : 0;
}

int CZvSocket::Close() {
  const int result = CThread::Stop(1);
  // A thread cannot wait for itself, so the handle, mask and event stay as they are. When Stop
  // fails but no thread handle is left, closing goes on.
  if (!result && GetThreadHandle() != nullptr) return 0;  // called on the socket's own thread
  // The handle goes after the thread has stopped, so the loop does not poll a descriptor number
  // that may already belong to something else.
  CloseHandle();
  m_eventMask.store(0);
  if (m_networkEvent) m_networkEvent->Reset();
  return result;
}

int CZvSocket::Accept(CZvSocket& connection, sockaddr* address, socklen_t* addressLength) {
  if (!AcceptPending(connection, address, addressLength)) return 0;
  return connection.SelectEvents(m_eventMask.load());
}

int CZvSocket::AcceptOne(sockaddr* address, socklen_t* addressLength) {
  const int fd = m_socket.load();
  if (fd < 0) {
    m_lastError.store(EBADF);
    return -1;
  }
  int accepted;
  do {
    // The listening socket is non-blocking, so if the pending peer has gone again this returns -1
    // with EAGAIN instead of holding up the event thread.
    accepted = accept4(fd, address, addressLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) m_lastError.store(errno);
  return accepted;
}

int CZvSocket::AcceptPending(CZvSocket& connection, sockaddr* address, socklen_t* addressLength) {
  const int accepted = AcceptOne(address, addressLength);
  if (accepted < 0) return 0;
  if (connection.GetSocket() != INVALID_SOCKET) {
    // The peer has already left the accept queue, so its descriptor must be closed here or it
    // would leak.
    close(accepted);
    m_lastError.store(EISCONN);
    return 0;
  }
  SetNoDelay(accepted);
  connection.m_readEnabled.store(1);
  connection.m_abortPending.store(0);
  // The handle is installed after the flags are reset, so whoever sees the new socket also sees it
  // ready for reading.
  connection.SetHandle(accepted, kConnected);
  return 1;
}

// Merely ignoring the peer would leave it in the queue, and the level-triggered poll would report
// the listening socket again at once.
int CZvSocket::RefusePending(sockaddr* address, socklen_t* addressLength) {
  const int accepted = AcceptOne(address, addressLength);
  if (accepted < 0) return 0;
  close(accepted);
  return 1;
}

int CZvSocket::Send(const char* data, int length, int flags) {
  // Checked before the cast, which would turn -1 into an enormous size_t.
  if (length < 0) {
    m_lastError.store(EBADF);
    return -1;
  }
  return SendGather(data, static_cast<size_t>(length), nullptr, 0, flags);
}

int CZvSocket::SendGather(const void* block1, size_t length1, const void* block2,
                          size_t length2, int flags) {
  const iovec parts[2] = {{const_cast<void*>(block1), length1},
                          {const_cast<void*>(block2), length2}};
  // An empty second block is left out. The casts above are needed because iovec has no const form;
  // sendmsg just reads the blocks.
  return SendVector(parts, length2 > 0 ? 2 : 1, flags);
}

int CZvSocket::SendVector(const iovec* blocks, int count, int flags) {
  // Held across the system call: between loading fd and using it, another thread could close it
  // and the number could be reused for a different connection. MSG_DONTWAIT keeps the lock from
  // being held while the socket buffer is full.
  std::lock_guard<std::mutex> guard(m_handleLock);
  const int fd = m_socket.load();
  if (fd < 0 || count < 0) {
    m_lastError.store(EBADF);
    return -1;
  }
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(blocks);
  message.msg_iovlen = static_cast<size_t>(count);
  ssize_t n;
  do {
    n = sendmsg(fd, &message, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) m_lastError.store(errno);
  if (n > 0) CZvMetrics::Add(CZvMetrics::Process().bytesSent, static_cast<uint64_t>(n));
  // May be less than the blocks add up to; the caller has to keep the rest and send it later.
  return static_cast<int>(n);
}

int CZvSocket::Receive(char* buffer, int size, int flags) {
  m_readEnabled.store(1);  // re-arms FD_READ, as a receive does on the original platform
  const int fd = m_socket.load();
  if (fd < 0 || size < 0) {
    m_lastError.store(EBADF);
    return -1;
  }
  ssize_t n;
  do {
    n = recv(fd, buffer, static_cast<size_t>(size), flags | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) m_lastError.store(errno);
  // A peek leaves the bytes for the receive that takes them.
  if (n > 0 && (flags & MSG_PEEK) == 0)
    CZvMetrics::Add(CZvMetrics::Process().bytesReceived, static_cast<uint64_t>(n));
  return static_cast<int>(n);
}

void CZvSocket::OnAccept(int) {}
void CZvSocket::OnConnect(int) {}
void CZvSocket::OnClose(int) {}
void CZvSocket::OnOutOfBandData(int) {}
void CZvSocket::OnReceive(int) {}
void CZvSocket::OnSend(int) {}

unsigned CZvSocket::GetLocalPort() const {
  const int fd = m_socket.load();
  if (fd < 0) return 0;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int64_t CZvSocket::NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678901 ns give 12345; the fraction is cut off. Changes to the wall clock do not
  // affect it.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int CZvSocket::IsOutputPending() { return 0; }

int CZvSocket::GetTimerDelayMs() { return -1; }

void CZvSocket::OnTimer() {}

void CZvSocket::WakeUp() {
  if (m_networkEvent) m_networkEvent->Set();
}

void CZvSocket::SetReceiveLowWater(int bytes) {
  if (bytes < 1) bytes = 1;
  // The cached mark saves a system call when nothing changes. It is updated after setsockopt
  // succeeds, so a failed attempt is repeated on the next call.
  if (m_lowWater.load() == bytes) return;
  const int fd = m_socket.load();
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) return;
  m_lowWater.store(bytes);
}

void CZvSocket::AbortConnection() {
  {
    std::lock_guard<std::mutex> guard(m_handleLock);
    const int fd = m_socket.load();
    // The descriptor is shut down but not closed, because the event thread may be polling it. The
    // lock ensures it still belongs to this connection.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  // Set before the wake, so the thread finds the flag at the start of its next round.
  m_abortPending.store(1);
  WakeUp();
}

void CZvSocket::CloseHandle() {
  std::lock_guard<std::mutex> guard(m_handleLock);
  // The exchange hands the descriptor to one caller, so repeated calls do not close it twice.
  const int fd = m_socket.exchange(INVALID_SOCKET);
  if (fd >= 0) close(fd);
  m_state.store(kIdle);
  m_abortPending.store(0);  // an abort of the closed connection is moot
}

void CZvSocket::SetHandle(int fd, State state) {
  std::lock_guard<std::mutex> guard(m_handleLock);
  const int old = m_socket.exchange(fd);
  if (old >= 0) close(old);
  m_state.store(state);
  m_lowWater.store(1);  // a new socket starts with the system's default
}

int CZvSocket::ThreadProc() {
  try {
    while (WaitForEvents(-1) != kWaitEnded) {
    }
    return 0;
  } catch (...) {
    // An exception thrown by a handler ends this socket's thread with -1 instead of terminating
    // the process.
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvSocket::ThreadProc", "Exception 0x%08X",
                   kCxxExceptionCode);
    return -1;
  }
}

short CZvSocket::InterestFor(State state) {
  switch (state) {
    case kListening:
      return POLLIN;
    case kConnecting:
      return POLLOUT;
    case kConnected: {
      short events = POLLPRI;
      // POLLRDHUP is dropped along with POLLIN while reading is disarmed. A half-closed peer keeps
      // that condition up, and poll would return over and over until the handler reads.
      if (m_readEnabled.load()) events |= POLLIN | POLLRDHUP;
      // A connected socket is writable nearly all the time, so asking for POLLOUT with nothing to
      // send would make the loop spin.
      if (IsOutputPending()) events |= POLLOUT;
      return events;
    }
    default:
      // WaitForEvents leaves a socket with no interest out of the poll altogether. Passing it with
      // an empty mask would not do, because poll reports POLLERR and POLLHUP regardless.
      return 0;
  }
}

int CZvSocket::WaitForEvents(int extraFd) {
  zv::platform::Event* stop = GetStopEvent();
  if (stop == nullptr || !m_networkEvent) return kWaitEnded;

  // The exchange takes the flag, so one abort leads to one close report.
  if (m_abortPending.exchange(0)) {
    // The connection was shut down by this side: report its end before anything else.
    m_state.store(kDown);
    int errors[FD_MAX_EVENTS] = {};
    errors[FD_CLOSE_BIT] = ECONNABORTED;
    DispatchNetworkEvents(FD_CLOSE & m_eventMask.load(), errors);
    return kWaitNetwork;
  }

  // Room for the most that can be added: stop event, network event, socket and extraFd. The first
  // two have fixed places, which the checks after poll rely on.
  pollfd fds[4];
  nfds_t count = 0;
  fds[count++] = pollfd{stop->Fd(), POLLIN, 0};
  fds[count++] = pollfd{m_networkEvent->Fd(), POLLIN, 0};
  const int fd = m_socket.load();
  const State state = static_cast<State>(m_state.load());
  int socketIndex = -1;
  if (fd >= 0) {
    const short interest = InterestFor(state);
    if (interest != 0) {
      socketIndex = static_cast<int>(count);
      fds[count++] = pollfd{fd, interest, 0};
    }
  }
  int extraIndex = -1;
  if (extraFd >= 0) {
    extraIndex = static_cast<int>(count);
    fds[count++] = pollfd{extraFd, POLLIN, 0};
  }

  const int timerDelay = GetTimerDelayMs();
  int ready;
  do {
    ready = poll(fds, count, timerDelay < 0 ? -1 : timerDelay);
  } while (ready < 0 && errno == EINTR);
  // A stop request wins over whatever else became ready in the same round, so no handler is called
  // after it is seen.
  if (ready < 0 || fds[0].revents != 0) return kWaitEnded;
  if (ready == 0) {
    OnTimer();
    return kWaitNetwork;
  }
  if (fds[1].revents != 0) m_networkEvent->Consume();
  if (socketIndex >= 0 && fds[socketIndex].revents != 0)
    HandlePollResult(fd, state, fds[socketIndex].revents);
  // Runs after busy rounds too; if it waited for a time-out, steady traffic could postpone a
  // deadline without end.
  if (timerDelay >= 0) OnTimer();
  int result = kWaitNetwork;
  if (extraIndex >= 0 && fds[extraIndex].revents != 0) result |= kWaitExtra;
  return result;
}

void CZvSocket::HandlePollResult(int fd, State state, short revents) {
  long events = 0;
  int errors[FD_MAX_EVENTS] = {};
  switch (state) {
    case kListening:
      if (revents & POLLIN) events |= FD_ACCEPT;
      break;
    case kConnecting:
      if (revents & (POLLOUT | POLLERR | POLLHUP)) {
        // Poll shows that the attempt is over but not how it ended; SO_ERROR gives the verdict,
        // with 0 for connected.
        const int error = SocketError(fd);
        events |= FD_CONNECT;
        errors[FD_CONNECT_BIT] = error;
        if (error == 0) {
          m_state.store(kConnected);
          m_readEnabled.store(1);
          events |= FD_WRITE;  // the socket can take the output queued while connecting
        } else {
          m_state.store(kDown);
        }
      }
      break;
    case kConnected:
      if (revents & POLLERR) {
        int error = SocketError(fd);
        events |= FD_CLOSE;
        // POLLERR may come with no pending error left to read; ECONNRESET then keeps the close
        // from looking like an orderly one, which is reported as 0.
        errors[FD_CLOSE_BIT] = error != 0 ? error : ECONNRESET;
        m_state.store(kDown);
        break;
      }
      if (revents & (POLLHUP | POLLRDHUP)) {
        // Unread bytes go out first; the close is reported once they are read.
        if (m_readEnabled.load() && BytesAvailable(fd) > 0) {
          events |= FD_READ;
        } else {
          events |= FD_CLOSE;
          m_state.store(kDown);
        }
      } else if ((revents & POLLIN) && m_readEnabled.load()) {
        events |= FD_READ;
      }
      if (!(events & FD_CLOSE)) {
        if (revents & POLLOUT) events |= FD_WRITE;
        if (revents & POLLPRI) events |= FD_OOB;
      }
      break;
    default:
      break;
  }
  events &= m_eventMask.load();
  // Disarmed before the handler runs, because Receive arms it again from inside. Clearing it
  // afterwards would undo that and silence later reads.
  if (events & FD_READ) m_readEnabled.store(0);
  DispatchNetworkEvents(events, errors);
  if (events & FD_OOB) {
    // Nothing here reads urgent data; drop the urgent byte so the level does not stay up.
    char urgent;
    std::lock_guard<std::mutex> guard(m_handleLock);
    // Loaded again under the lock, since a handler may have closed or replaced the socket in the
    // meantime.
    const int current = m_socket.load();
    if (current >= 0) (void)recv(current, &urgent, 1, MSG_OOB | MSG_DONTWAIT);
  }
}

// The order matters when several bits are set: OnConnect runs before the OnSend that may flush
// output queued while connecting. HandlePollResult does not combine FD_CLOSE with FD_READ or
// FD_WRITE.
void CZvSocket::DispatchNetworkEvents(long events, const int* errors) {
  if (events & FD_ACCEPT) OnAccept(errors[FD_ACCEPT_BIT]);
  if (events & FD_CONNECT) OnConnect(errors[FD_CONNECT_BIT]);
  if (events & FD_CLOSE) OnClose(errors[FD_CLOSE_BIT]);
  if (events & FD_READ) OnReceive(errors[FD_READ_BIT]);
  if (events & FD_WRITE) OnSend(errors[FD_WRITE_BIT]);
  if (events & FD_OOB) OnOutOfBandData(errors[FD_OOB_BIT]);
}
