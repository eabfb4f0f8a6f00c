// CZvReportServerEvents: the listener of the remote-client wrapper (CZvReportRemoteClientEx).
// The storage root implements it and routes each request frame and connect notice of an
// accepted connection to the remote client. Called on that connection's own thread; the
// connection object stays valid for the whole call.
#pragma once

class CZvReportSocket;

class CZvReportServerEvents {
 public:
  virtual ~CZvReportServerEvents() = default;

  // One complete frame received on connection: its type byte, the bytes after the 8-byte
  // header and the total length field of the header (header included).
  virtual int OnReportServerPacket(CZvReportSocket* connection, unsigned char frameType,
                                   const void* body, int length) = 0;
  // The connection was accepted (1) or has closed (0).
  virtual int OnReportServerConnect(CZvReportSocket* connection, int connected) = 0;
};
