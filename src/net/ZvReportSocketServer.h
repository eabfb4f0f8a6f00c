// CZvReportSocketServer: the external-access server of a serving station: a listening
// CZvSocketServer over CZvReportSocket whose connections are CZvReportSocketConnection
// objects. Owned by the remote-client wrapper, which implements DispatchPacket and
// DispatchConnect (called on the connection threads) and calls Destroy in its destructor.
// Create and Destroy run on the owner's controlling thread; locking as CZvSocketServer.
#pragma once

#include "net/ZvReportSocket.h"
#include "net/ZvReportSocketConnection.h"
#include "net/ZvSocketServer.h"

class CZvReportSocketServer : public CZvSocketServer<CZvReportSocket> {
 public:
  CZvReportSocketServer();
  ~CZvReportSocketServer() override;

  Connection* CreateConnection() override;
};
