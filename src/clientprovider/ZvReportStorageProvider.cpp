/*
 * Makes the provider's two callbacks to its linked client, holding the link lock so that the
 * client cannot be unlinked during the call.
 */
#include "clientprovider/ZvReportStorageProvider.h"

#include "clientprovider/ZvReportStorageClient.h"

CZvReportStorageProvider::CZvReportStorageProvider() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorageProvider::CZvReportStorageProvider",
                 "");
}

CZvReportStorageProvider::~CZvReportStorageProvider() {
  // Detaches the client, whose later writes then find no provider and return 0.
  Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorageProvider::~CZvReportStorageProvider",
                 "");
}

void CZvReportStorageProvider::CallSessionStart() {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  if (GetCount() > 0 && GetAt(0) != nullptr) GetAt(0)->OnSessionStart();
}

int CZvReportStorageProvider::CallQueryPrune(int whenAlone) {
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  if (GetCount() > 0 && GetAt(0) != nullptr) return GetAt(0)->OnQueryPrune();
  // Lets the caller choose the answer that applies without a client.
  return whenAlone;
}
