// CZvReportRemoteClientEx: the station's external access: the remote client joined to the
// listening report server. Frames and connect notices of every accepted connection go to the
// listener (the storage root), which routes them back to DispatchPacket and DispatchConnect of
// the remote client with that connection; responses leave as type-1 frames on the connection
// the request came from. Without a listener the wrapper routes them to its own remote client.
//
// The connection limits and time-outs are the server's (SetMaxConnections, SetMaxPerAddress,
// SetFirstFrameTimeout, SetTimeouts).
//
// Owned by value by the storage root for its whole life. Create(port) (the server starts
// listening), SetListener and Destroy run on the owner's controlling thread; DispatchPacket,
// DispatchConnect and Send run on the connection threads. The listener pointer is atomic.
// Destroy (also reached through ReadCloseAll and the destructor) first destroys the server
// (listening socket closed, every connection's thread stopped and the connection deleted), so
// that no request arrives any more, then closes every handle of the remote client.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "library/ZvReportServerEvents.h"
#include "net/ZvReportSocketServer.h"
#include "remote/ZvReportRemoteClient.h"

class CZvReportRemoteClientEx : public CZvReportRemoteClient, public CZvReportSocketServer {
 public:
  CZvReportRemoteClientEx();
  ~CZvReportRemoteClientEx() override;

  // DispatchPacket(connection, body, length) and DispatchConnect(connection, connected): the
  // remote client's, for the listener to call.
  using CZvReportRemoteClient::DispatchConnect;
  using CZvReportRemoteClient::DispatchPacket;

  // Starts listening on port (0: an ephemeral one, see GetLocalPort). A server that still
  // runs is stopped first (its connections go and so do the handles they owned; the
  // listener stays). 1 on success.
  int Create(unsigned port);

  void SetListener(CZvReportServerEvents* listener) { m_listener.store(listener); }
  CZvReportServerEvents* GetListener() const { return m_listener.load(); }

  // One response as a type-1 frame on connection: the two-block send's result.
  int Send(CZvReportSocket* connection, const void* data, int length) override;
  // The parts as one type-1 frame, gathered from where they lie.
  int SendParts(CZvReportSocket* connection, const iovec* parts, int count) override;
  // The server's frames and notices, to the listener (the peer address is not passed on).
  int DispatchPacket(Connection* connection, const uint8_t* frame) override;
  int DispatchConnect(Connection* connection, int connected, const sockaddr_in* peer) override;

  // Both shut external access down: server destroyed, handles closed, listener cleared.
  void ReadCloseAll() override;
  int Destroy() override;

 private:
  std::atomic<CZvReportServerEvents*> m_listener{nullptr};
};
