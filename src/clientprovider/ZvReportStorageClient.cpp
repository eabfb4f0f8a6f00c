/*
 * Forwards write requests to the one linked provider. Each public call wraps the matching Do…
 * operation in a lambda and hands it to Forward, which holds the link lock, finds the provider and
 * returns its answer.
 */
#include "clientprovider/ZvReportStorageClient.h"

#include "clientprovider/ZvReportStorageProvider.h"

CZvReportStorageClient::CZvReportStorageClient() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorageClient::CZvReportStorageClient", "");
}

CZvReportStorageClient::~CZvReportStorageClient() {
  // Drops the link from both sides, so that the provider does not keep a pointer to a destroyed
  // client.
  Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportStorageClient::~CZvReportStorageClient", "");
}

template <class Fn>
int CZvReportStorageClient::Forward(Fn fn) {
  // Held until fn returns, so the provider cannot be unlinked through this client in the middle of
  // a write.
  std::lock_guard<std::recursive_mutex> guard(LinkLock());
  if (GetCount() == 0) return 0;
  CZvReportStorageProvider* provider = GetAt(0);
  // A provider's own 0 looks the same to the caller as having no provider.
  return provider ? fn(provider) : 0;
}

int CZvReportStorageClient::Reset() {
  return Forward([](CZvReportStorageProvider* p) { return p->DoReset(); });
}

int CZvReportStorageClient::WriteFilterSource(const zv::archive::SensorRecord* record) {
  // Capturing by reference is sound here because Forward runs the lambda before it returns and
  // does not store it.
  return Forward([&](CZvReportStorageProvider* p) { return p->DoWriteFilterSource(record); });
}

int CZvReportStorageClient::WriteFilterEvent(const zv::archive::FilterRecord* record) {
  return Forward([&](CZvReportStorageProvider* p) { return p->DoWriteFilterEvent(record); });
}

int CZvReportStorageClient::WriteBackground(CZvImageJPEG& image) {
  return Forward([&](CZvReportStorageProvider* p) { return p->DoWriteBackground(image); });
}

int CZvReportStorageClient::WriteEvent(const zv::archive::EventRecord* record,
                                       LARGE_INTEGER* position) {
  return Forward([&](CZvReportStorageProvider* p) { return p->DoWriteEvent(record, position); });
}

int CZvReportStorageClient::WriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) {
  return Forward([&](CZvReportStorageProvider* p) { return p->DoWriteImage(image, position); });
}
