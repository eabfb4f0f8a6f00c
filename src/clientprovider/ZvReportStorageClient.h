// CZvReportStorageClient: the end of the write path that asks for writes (the storage root
// derives from it). Linked to at most one CZvReportStorageProvider; every write is forwarded
// to it under this side's link lock, so writes through one client are serialised and each
// finishes its file work before the next starts. Without a provider every write returns 0.
// Lock order: this client's lock, then the provider's. Called from any host thread.
#pragma once

#include "format/ReportFormat.h"
#include "foundation/ZvLink.h"
#include "zvreport/PlatformTypes.h"

class CZvImageJPEG;
class CZvReportStorageProvider;

class CZvReportStorageClient
    : public CZvLink<CZvReportStorageClient, CZvReportStorageProvider, 1> {
 public:
  CZvReportStorageClient();
  ~CZvReportStorageClient() override;

  virtual int Reset();
  virtual int WriteFilterSource(const zv::archive::SensorRecord* record);
  virtual int WriteFilterEvent(const zv::archive::FilterRecord* record);
  virtual int WriteBackground(CZvImageJPEG& image);
  // Stores the byte offset of the written record in *position when it is not null.
  virtual int WriteEvent(const zv::archive::EventRecord* record, LARGE_INTEGER* position);
  // Attaches the picture to the event at *position when it is not null.
  virtual int WriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position);

  // Callbacks from the provider, made under the provider's link lock.
  virtual int OnSessionStart() = 0;
  virtual int OnQueryPrune() = 0;

 private:
  // Calls fn on the linked provider under the link lock; 0 without one.
  template <class Fn>
  int Forward(Fn fn);
};

// The peer class must be complete wherever the link templates are instantiated.
#include "clientprovider/ZvReportStorageProvider.h"
