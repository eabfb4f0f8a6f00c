// CZvReportClientEvents: the listener of the remote-site wrappers (CZvReportRemoteProviderEx).
// The storage root implements it and routes each frame and connect notice of a remote site's
// client socket to the remote provider of that site. The site index travels as the socket's
// cookie. Called on the client socket's own thread; the implementation keeps no lock across
// the call into the provider.
#pragma once

class CZvReportClientEvents {
 public:
  virtual ~CZvReportClientEvents() = default;

  // One complete frame of the site: its type byte, the bytes after the 8-byte header and the
  // total length field of the header (header included).
  virtual int OnReportClientPacket(int siteIndex, unsigned char frameType, const void* body,
                                   int length) = 0;
  // The client socket connected (1) or lost its connection (0).
  virtual int OnReportClientConnect(int siteIndex, int connected) = 0;
};
