// CZvReportRemoteProviderEx: one remote site of the station: the remote provider joined to the
// client socket that connects to the site (and reconnects whenever the connection drops). The
// provider's requests leave as type-1 frames on the socket; the socket's frames and connect
// notices go to the listener (the storage root), which routes them back to DispatchPacket and
// DispatchConnect of the provider (the site index is the socket's cookie). Without a listener
// the wrapper routes them to its own provider itself. When a connection drops, whatever was
// still queued for it is discarded once the provider has been told, so a new connection never
// carries a request of the old one.
//
// Owned by the storage root (one per configured site). Create (both bases), SetListener and
// Destroy run on the owner's controlling thread; Send runs on the thread of the provider's
// caller or on the socket thread; DispatchPacket and DispatchConnect on the socket thread.
// The listener pointer, the connection-change count and the connected flag are atomic (a
// reader reads the last two on its own thread, without the provider's lock); connects, drops
// and reconnects are counted in the process's CZvMetrics. Destroy (also reached through
// ReadCloseAll and the destructor) closes the provider's handles while the socket still runs,
// then stops the socket thread (waiting for it) before anything is deleted.
#pragma once

#include <atomic>
#include <cstdint>

#include "library/ZvReportClientEvents.h"
#include "net/ZvReportSocketClient.h"
#include "remote/ZvReportRemoteProvider.h"

class CZvReportRemoteProviderEx : public CZvReportRemoteProvider, public CZvReportSocketClient {
 public:
  CZvReportRemoteProviderEx();
  ~CZvReportRemoteProviderEx() override;

  // Create(name, cacheRoot): the provider (remote/ZvReportRemoteProvider.h).
  using CZvReportRemoteProvider::Create;
  // The client socket starts connecting to host:port; frames and notices carry cookie. A
  // socket that still runs is stopped first (the provider and the listener stay). 1 when the
  // attempt is under way.
  int Create(int cookie, const char* host, unsigned port);
  // DispatchPacket(body, length) and DispatchConnect(connected): the provider's, for the
  // listener to call.
  using CZvReportRemoteProvider::DispatchConnect;
  using CZvReportRemoteProvider::DispatchPacket;

  void SetListener(CZvReportClientEvents* listener) { m_listener.store(listener); }
  CZvReportClientEvents* GetListener() const { return m_listener.load(); }

  // Connection notices relayed so far (connects and drops) and whether the site is connected,
  // for a reader that must tell an answer of the connected site from one served out of the
  // cache alone. A drop is counted (and the flag cleared) before the provider hears of it, a
  // connect after the provider has taken it: while the flag stays set and the count stays
  // the same, the provider was connected all along.
  uint64_t GetConnectionChanges() const { return m_connectionChanges.load(); }
  bool IsSiteConnected() const { return m_siteConnected.load(); }

  // The provider's request as one type-1 frame on the socket: 1 when it was queued (it leaves
  // as soon as the socket can take it), 0 when not.
  int Send(const void* body, int length) override;
  // The socket's frames and notices, to the listener.
  int DispatchPacket(int cookie, const uint8_t* frame) override;
  int DispatchConnect(int cookie, int connected) override;

  // Both shut the site down: every handle of the provider is closed (one Close request may
  // still go out), the socket is destroyed (its thread stopped), the listener is cleared.
  void ReadCloseAll() override;
  int Destroy() override;

 private:
  // After the socket was stopped without a close notice: the provider is told it is
  // disconnected and nothing queued for the old connection stays.
  void ForgetSocket();

  // Before the provider hears of a drop; after it took a connect.
  void NoteConnection(bool connected);

  std::atomic<CZvReportClientEvents*> m_listener{nullptr};
  std::atomic<uint64_t> m_connectionChanges{0};
  std::atomic<bool> m_siteConnected{false};
  bool m_everConnected = false;  // a later connect is a reconnect; NoteConnection only
};
