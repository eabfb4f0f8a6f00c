/*
 * Supplies the listening server with its connection type and stops it on destruction.
 */
#include "net/ZvReportSocketServer.h"

#include <new>

#include "foundation/ZvLogger.h"

CZvReportSocketServer::CZvReportSocketServer() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketServer::CZvReportSocketServer", "");
}

CZvReportSocketServer::~CZvReportSocketServer() {
  // Overrides of a derived class are already gone here, hence its own earlier Destroy.
  Destroy();
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSocketServer::~CZvReportSocketServer", "");
}

CZvReportSocketServer::Connection* CZvReportSocketServer::CreateConnection() {
  return new (std::nothrow) CZvReportSocketConnection(this);
}
