// CZvReportStorageProvider: the end of the write path that performs writes (the local
// archive derives from it). Linked to at most one CZvReportStorageClient, on which it makes
// the two callbacks (session started, may old history be pruned) while holding its own link
// lock. The Do… operations are called under the client's lock (client lock, then provider
// lock when a provider takes its own).
#pragma once

#include "format/ReportFormat.h"
#include "foundation/ZvLink.h"
#include "zvreport/PlatformTypes.h"

class CZvImageJPEG;
class CZvReportStorageClient;

class CZvReportStorageProvider
    : public CZvLink<CZvReportStorageProvider, CZvReportStorageClient, 1> {
 public:
  CZvReportStorageProvider();
  ~CZvReportStorageProvider() override;

  virtual int DoReset() = 0;
  virtual int DoWriteFilterSource(const zv::archive::SensorRecord* record) = 0;
  virtual int DoWriteFilterEvent(const zv::archive::FilterRecord* record) = 0;
  virtual int DoWriteBackground(CZvImageJPEG& image) = 0;
  virtual int DoWriteEvent(const zv::archive::EventRecord* record, LARGE_INTEGER* position) = 0;
  virtual int DoWriteImage(CZvImageJPEG& image, const LARGE_INTEGER* position) = 0;

 protected:
  // Callbacks on the linked client, under this side's link lock. Without a client:
  // CallSessionStart does nothing and CallQueryPrune answers `whenAlone`.
  void CallSessionStart();
  int CallQueryPrune(int whenAlone);
};

// The peer class must be complete wherever the link templates are instantiated.
#include "clientprovider/ZvReportStorageClient.h"
