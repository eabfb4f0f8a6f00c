// CZvSocketServer<BASE_SOCKET>: a listening socket over BASE_SOCKET (here CZvReportSocket)
// that accepts connections and keeps one connection object, with its own socket and thread,
// per accepted peer. Frames and connect/disconnect notices of every connection go to the
// owner through the pure virtual DispatchPacket and DispatchConnect, on that connection's
// thread; a connection's connect notice always comes before its frames and its disconnect
// notice. Closed connections are deleted by the server's own thread when a connection
// signals the reap event.
//
// Bounds: at most GetMaxConnections (default 64) connections are open at once, and at most
// GetMaxPerAddress (default 8; 0: no such bound) from one peer address, so that one address
// cannot take every slot; a peer beyond either is accepted and closed at once, with a
// rate-limited log line, and the connections already open go on. The first-frame, idle and
// frame time-outs are read by each connection when it is accepted (the report connections close
// a peer that sends no whole request within the first-frame time, that sends nothing for the
// idle time or that leaves a frame incomplete for the frame time). The settings are atomic:
// any thread.
//
// Peers: SetPeerFilter and SetBindAddress are set by the owner before Create and only read
// after it (by Create and by the server's thread at accept). A peer outside the filter's
// ranges is closed at accept, with a rate-limited log line. The connections in the list and
// the refusals are counted in the process's CZvMetrics.
//
// Owned by one owner, which calls Create and Destroy on its controlling thread and must call
// Destroy in its destructor. The connection list has its own lock, taken by OnAccept (around
// the append, the connection's OnConnect and the start of its thread), by the reap and by
// Destroy; no connection thread ever takes it, so deleting a connection (which waits for its
// thread) under it cannot deadlock.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "foundation/ZvArray.h"
#include "foundation/ZvLogLimiter.h"
#include "foundation/ZvLogger.h"
#include "foundation/ZvMetrics.h"
#include "net/ZvPeerFilter.h"
#include "net/ZvSocketServerConnection.h"
#include "platform/Event.h"

template <class BASE_SOCKET>
class CZvSocketServer : public BASE_SOCKET {
 public:
  using Connection = CZvSocketServerConnection<BASE_SOCKET>;
  // The system's longest queue of pending connections.
  static constexpr int kBacklog = SOMAXCONN;
  static constexpr int kDefaultMaxConnections = 64;
  static constexpr int kDefaultMaxPerAddress = 8;
  static constexpr int kDefaultFirstFrameTimeoutMs = 10 * 1000;
  static constexpr int kDefaultIdleTimeoutMs = 10 * 60 * 1000;
  static constexpr int kDefaultFrameTimeoutMs = 30 * 1000;
  // After a failed accept the server waits this long (on its stop event) before it looks at
  // the pending connection again, so a lasting failure (no descriptors left) cannot spin.
  static constexpr int kAcceptRetryMs = 100;

  CZvSocketServer() = default;
  ~CZvSocketServer() override { Destroy(); }

  // The dotted IPv4 address Create binds to (empty, the default: every interface), and the
  // ranges peers are accepted from (empty: any peer). Owner thread, before Create.
  void SetBindAddress(const std::string& address) { m_bindAddress = address; }
  const std::string& GetBindAddress() const { return m_bindAddress; }
  void SetPeerFilter(const CZvPeerFilter& filter) { m_peerFilter = filter; }

  // Creates the reap event, binds to port on the bind address, listens (backlog SOMAXCONN); the thread
  // runs from here on. 1 when all succeed. A server that still runs is destroyed first.
  int Create(unsigned port) {
    if (!this->IsStopped() || this->GetSocket() != BASE_SOCKET::INVALID_SOCKET) Destroy();
    auto reap = std::make_unique<zv::platform::Event>(false, false);
    if (!reap->IsValid()) return 0;
    m_reapEvent = std::move(reap);
    this->SetReuseAddress(true);
    if (!BASE_SOCKET::Create(port, SOCK_STREAM, BASE_SOCKET::FD_ALL_EVENTS,
                             m_bindAddress.empty() ? nullptr : m_bindAddress.c_str()))
      return 0;
    if (!this->Listen(kBacklog)) {
      this->Close();
      return 0;
    }
    return 1;
  }

  // Stops listening (thread stopped, socket closed), deletes every connection, closes the
  // reap event.
  virtual int Destroy() {
    const int result = this->Close();
    {
      std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
      for (int i = 0; i < m_connections.GetCount(); ++i) DeleteConnection(m_connections.GetAt(i));
      CZvMetrics::Add(CZvMetrics::Process().connectionsOpen, -m_connections.GetCount());
      m_connections.RemoveAll();
    }
    m_reapEvent.reset();
    return result;
  }

  virtual void DeleteConnection(Connection* connection) { delete connection; }
  virtual Connection* CreateConnection() { return new (std::nothrow) Connection(this); }
  virtual int DispatchPacket(Connection* connection, const uint8_t* frame) = 0;
  virtual int DispatchConnect(Connection* connection, int connected, const sockaddr_in* peer) = 0;

  // Called by a closing connection, on its own thread.
  void SignalReap() {
    if (m_reapEvent) m_reapEvent->Set();
  }

  int GetConnectionCount() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    return m_connections.GetCount();
  }

  // The most connections open at once (at least 1).
  void SetMaxConnections(int n) { m_maxConnections.store(n < 1 ? 1 : n); }
  int GetMaxConnections() const { return m_maxConnections.load(); }
  // The most connections open at once from one peer address (0 or below: no such bound).
  void SetMaxPerAddress(int n) { m_maxPerAddress.store(n < 0 ? 0 : n); }
  int GetMaxPerAddress() const { return m_maxPerAddress.load(); }
  // A connection that receives nothing for idleMs, or whose frame stays incomplete for
  // frameMs, is closed (each at least 1 ms). Applies to connections accepted from now on.
  void SetTimeouts(int idleMs, int frameMs) {
    m_idleTimeoutMs.store(idleMs < 1 ? 1 : idleMs);
    m_frameTimeoutMs.store(frameMs < 1 ? 1 : frameMs);
  }
  int GetIdleTimeoutMs() const { return m_idleTimeoutMs.load(); }
  int GetFrameTimeoutMs() const { return m_frameTimeoutMs.load(); }
  // A connection that has sent no whole frame ms after its accept is closed (at least 1 ms).
  // Applies to connections accepted from now on.
  void SetFirstFrameTimeout(int ms) { m_firstFrameTimeoutMs.store(ms < 1 ? 1 : ms); }
  int GetFirstFrameTimeoutMs() const { return m_firstFrameTimeoutMs.load(); }

  void OnAccept(int) override {
    if (OpenConnectionCount() >= m_maxConnections.load()) {
      Refuse();
      return;
    }
    Connection* connection = CreateConnection();
    if (connection == nullptr) {
      PauseAccepting();
      return;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (!this->AcceptPending(*connection, reinterpret_cast<sockaddr*>(&peer), &length)) {
      static CZvLogLimiter limiter;
      limiter.Log(LOG_ALWAYS, LOG_ERROR, this, "CZvSocketServer<BASE_SOCKET>::OnAccept",
                  "Accept failed");
      DeleteConnection(connection);
      PauseAccepting();
      return;
    }
    if (!m_peerFilter.Allows(peer.sin_addr)) {
      CountRefused(CZvMetrics::kRefusedPeer);
      DeleteConnection(connection);  // closes its socket; its thread never ran
      static CZvLogLimiter limiter;
      LogRefused(limiter, peer, "outside the allowed addresses");
      return;
    }
    const int perAddress = m_maxPerAddress.load();
    if (perAddress > 0 && OpenConnectionCount(&peer.sin_addr.s_addr) >= perAddress) {
      CountRefused(CZvMetrics::kRefusedPerAddress);
      DeleteConnection(connection);
      static CZvLogLimiter limiter;
      char why[64];
      snprintf(why, sizeof why, "%d connections from that address are open", perAddress);
      LogRefused(limiter, peer, why);
      return;
    }
    // Only this thread adds connections: the count can only have fallen since.
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    connection->SetPeerAddress(peer.sin_addr.s_addr);
    if (!m_connections.Add(connection)) {
      DeleteConnection(connection);
      return;
    }
    CZvMetrics::Add(CZvMetrics::Process().connectionsOpen, 1);
    connection->OnConnect(&peer);
    // The thread starts only now, so the owner hears of the connection before any frame.
    if (!connection->SelectEvents(this->GetEventMask())) connection->OnClose(0);
  }

 protected:
  int ThreadProc() override {
    try {
      while (true) {
        const int fd = m_reapEvent ? m_reapEvent->Fd() : -1;
        const int seen = this->WaitForEvents(fd);
        if (seen == BASE_SOCKET::kWaitEnded) return 0;
        if (seen & BASE_SOCKET::kWaitExtra) {
          m_reapEvent->Consume();
          Reap();
        }
      }
    } catch (...) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvSocketServer<BASE_SOCKET>::ThreadProc",
                     "Exception 0x%08X", kCxxExceptionCode);
      return -1;
    }
  }

 private:
  // Deletes every connection that has closed or has no socket, keeping the list's order.
  void Reap() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    for (int i = 0; i < m_connections.GetCount();) {
      Connection* connection = m_connections.GetAt(i);
      if (connection->GetSocket() == BASE_SOCKET::INVALID_SOCKET || connection->IsClosed()) {
        DeleteConnection(connection);
        m_connections.RemoveAt(i);
        CZvMetrics::Add(CZvMetrics::Process().connectionsOpen, -1);
      } else {
        ++i;
      }
    }
  }

  // Connections that have not closed yet (closed ones wait for the reap): all of them, or
  // those from the peer address *address (network order).
  int OpenConnectionCount(const in_addr_t* address = nullptr) {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    int n = 0;
    for (auto* node = m_connections.GetHeadNode(); node; node = node->next) {
      const Connection* c = node->value;
      n += !c->IsClosed() && (address == nullptr || c->GetPeerAddress() == *address) ? 1 : 0;
    }
    return n;
  }

  // One line through limiter: "Connection from A.B.C.D refused: why".
  void LogRefused(CZvLogLimiter& limiter, const sockaddr_in& peer, const char* why) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    limiter.Log(LOG_ALWAYS, LOG_WARNING, this, "CZvSocketServer<BASE_SOCKET>::OnAccept",
                "Connection from %d.%d.%d.%d refused: %s", a[0], a[1], a[2], a[3], why);
  }

  // Takes the pending connection and closes it at once.
  void Refuse() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (!this->RefusePending(reinterpret_cast<sockaddr*>(&peer), &length)) {
      PauseAccepting();
      return;
    }
    CountRefused(CZvMetrics::kRefusedLimit);
    static CZvLogLimiter limiter;
    char why[64];
    snprintf(why, sizeof why, "%d connections are open", m_maxConnections.load());
    LogRefused(limiter, peer, why);
  }

  static void CountRefused(CZvMetrics::Refusal why) {
    CZvMetrics::Add(CZvMetrics::Process().connectionsRefused[why]);
  }

  void PauseAccepting() {
    if (zv::platform::Event* stop = this->GetStopEvent()) stop->Wait(kAcceptRetryMs);
  }

  std::unique_ptr<zv::platform::Event> m_reapEvent;
  std::string m_bindAddress;
  CZvPeerFilter m_peerFilter;
  std::recursive_mutex m_connectionsLock;
  CZvArray<Connection*> m_connections;
  std::atomic<int> m_maxConnections{kDefaultMaxConnections};
  std::atomic<int> m_maxPerAddress{kDefaultMaxPerAddress};
  std::atomic<int> m_firstFrameTimeoutMs{kDefaultFirstFrameTimeoutMs};
  std::atomic<int> m_idleTimeoutMs{kDefaultIdleTimeoutMs};
  std::atomic<int> m_frameTimeoutMs{kDefaultFrameTimeoutMs};
};
