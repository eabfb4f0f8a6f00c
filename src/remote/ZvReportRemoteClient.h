// CZvReportRemoteClient: the serving side of remote access, one per station. It is a loader
// client linked to every provider of the station (the local archive and each remote site), and
// answers each request that arrives on any accepted connection by the read API call of the
// same name on itself, sending the result back on that connection as one response, through
// the virtual Send. A handle belongs to the connection whose Create opened it
// (CZvConnectionHandles): a request from another connection naming it is answered with
// RESULT_BAD_HANDLE, a Create beyond CZvConnectionHandles::kMaxPerConnection open handles with
// RESULT_FAILED, and when the connection closes (DispatchConnect 0) every handle it left open
// is closed. A Create the read API refuses leaves no handle open. A reader that reconnects
// creates its handles again.
//
// Every request field is checked before use: a body too short for its type, a handle type
// outside 0..7, a path without terminator or leading out of the archive, a negative position,
// count or picture number are answered with RESULT_BAD_PARAMETER (and no records, the
// request's position or picture number echoed); unknown
// handle numbers get RESULT_BAD_HANDLE from the read API; list counts are cut to what one
// response holds. Pictures larger than the 64 KiB list area are sent whole as long as the
// frame fits into a peer's 1 MiB receive buffer; a larger one is answered RESULT_FAILED.
//
// Owned by the storage root inside CZvReportRemoteClientEx. Lock: the loader client's link
// lock serialises DispatchPacket completely (across all connections) with the read API and
// guards the list-response area, the picture buffer and the handle owners; DispatchPacket
// runs on the thread of the connection that received the request and holds the lock until its
// response was handed to Send (or SendParts); DispatchConnect runs on the connection's thread too and holds no other lock when
// it takes the link lock to close a departed connection's handles.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "clientprovider/ZvReportLoaderClient.h"
#include "net/ReportProtocol.h"
#include "remote/ZvConnectionHandles.h"
#include "zvreport/ZvImageJPEG.h"

class CZvReportSocket;

class CZvReportRemoteClient : public CZvReportLoaderClient {
 public:
  // The largest picture a response carries: its frame must fit into a 1 MiB input buffer.
  static constexpr uint32_t kMaxBackgroundBytes =
      zv::net::kMaxFrameLength - zv::net::kFrameHeaderSize -
      zv::net::BackgroundResponse::BodySize(0);
  static constexpr uint32_t kMaxImageBytes =
      zv::net::kMaxFrameLength - zv::net::kFrameHeaderSize - zv::net::ImageResponse::BodySize(0);

  CZvReportRemoteClient();
  ~CZvReportRemoteClient() override;

  // A remote reader is not told when new data arrives.
  void OnUpdate(int type, int value, const ReportStamp* stamp) override;
  void OnNotify(int value) override;
  void OnNotifyEx(int value1, int value2) override;

  // One request body from connection; length is the frame's total length, header included.
  // 1.
  int DispatchPacket(CZvReportSocket* connection, const void* body, int length);
  // Logs the connection's arrival (1) or departure (0); a departed connection's handles are
  // closed. 1.
  int DispatchConnect(CZvReportSocket* connection, int connected);
  // Closes the handle and forgets its owner.
  int ReadClose(int handle) override;
  // For tests: the handles the connection owns.
  int GetConnectionHandleCount(const CZvReportSocket* connection);
  // Sends one response body on connection; this version sends nothing and returns 0.
  virtual int Send(CZvReportSocket* connection, const void* data, int length);
  // Sends one response body given in count parts (picture responses: the fixed fields, the
  // picture in place, the padding). This version joins them and calls Send; a transport that
  // can gather replaces it.
  virtual int SendParts(CZvReportSocket* connection, const iovec* parts, int count);

 private:
  template <class Response>
  void SendPictureResponse(CZvReportSocket* connection, const char* function, Response* response);
  void DispatchPacketCreate(CZvReportSocket* connection, const uint8_t* body, size_t length);
  void DispatchPacketClose(CZvReportSocket* connection, const uint8_t* body, size_t length);
  void DispatchPacketList(CZvReportSocket* connection, uint32_t type, const uint8_t* body,
                          size_t length);
  void DispatchPacketReadSiteDateTimeBackground(CZvReportSocket* connection, const uint8_t* body,
                                                size_t length);
  void DispatchPacketReadSiteDateTimeImage(CZvReportSocket* connection, const uint8_t* body,
                                           size_t length);
  void Malformed(uint32_t type, size_t length);
  // True when another connection owns handle: the request is answered RESULT_BAD_HANDLE.
  // A handle nobody owns goes to the read API, which answers for it.
  bool IsOthers(CZvReportSocket* connection, int handle) const;
  // Closes every handle connection owns.
  void CloseConnectionHandles(CZvReportSocket* connection);

  CZvConnectionHandles m_owners;  // link lock

  // List responses are built here, records read straight into place.
  uint8_t m_area[zv::net::kResponseBufferSize];
  // Pictures are read here and sent from here; its buffer is kept from one request to the
  // next, so that a picture does not cost a fresh allocation of its size.
  CZvImageJPEG m_picture;
};
