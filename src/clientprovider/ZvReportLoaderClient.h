// CZvReportLoaderClient: a reader of history through handles (the report dialog, the remote
// client, and the client side of every provider). It links to any number of loader providers
// and routes each new handle to the provider named by the first component of its site path
// (site names joined by '\\'), handing on the rest of the path.
//
// Locking: the link lock guards the provider array and the handle table together and is held
// for the whole of every operation, including the call into the provider, so the operations
// on one client are serialised. Along a routing chain locks are taken from the reader towards
// the provider. Readers call from their own threads; notifications arrive on the threads that
// store (the relaying provider holds its own lock only).
#pragma once

#include <cstdint>

#include "clientprovider/ReadApi.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvLink.h"

class CZvImageJPEG;
class CZvReportLoaderProvider;

class CZvReportLoaderClient
    : public CZvLink<CZvReportLoaderClient, CZvReportLoaderProvider, kLinkUnlimited> {
 public:
  CZvReportLoaderClient();
  ~CZvReportLoaderClient() override;

  virtual void ReadCloseAll();
  // Opens the lowest free handle. parent is -1 for a reader's own call.
  virtual int ReadCreate(int type, const char* path, const ReportStamp* stamp, int* handle,
                         int parent);
  virtual int ReadClose(int handle);

  virtual void OnUpdate(int type, int value, const ReportStamp* stamp) = 0;
  virtual void OnNotify(int value) = 0;
  virtual void OnNotifyEx(int value1, int value2) = 0;
  // Hooks for the owner of the table, called under the link lock.
  virtual void OnReadCreate(HandleInfo* record);
  virtual void OnReadClose(HandleInfo* record);

  // Paged reads: *position is the ordinal of the first entry wanted and advances by the
  // number returned in *count; maxCount >= 1.
  int ReadSite(int handle, int64_t* position, char* names, int maxCount, int* count);
  int ReadSiteDate(int handle, int64_t* position, ReportDate* dates, int maxCount, int* count);
  int ReadSiteDateTime(int handle, int64_t* position, ReportStamp* stamps, int maxCount,
                       int* count);
  int ReadSiteDateTimeBackground(int handle, CZvImageJPEG* image);
  int ReadSiteDateTimeFilterEvent(int handle, int64_t* position, void* records, int maxCount,
                                  int* count);
  int ReadSiteDateTimeFilterSource(int handle, int64_t* position, void* records, int maxCount,
                                   int* count);
  int ReadSiteDateTimeEvent(int handle, int64_t* position, void* records, int maxCount,
                            int* count);
  int ReadSiteDateTimeImage(int handle, int64_t* number, CZvImageJPEG* image);

  // The record of an open handle, null when outside the table or free. Caller holds the
  // link lock while it uses the record.
  HandleInfo* GetHandleInfo(int handle);
  // The provider of an open handle (may be null) and its provider handle; null when the
  // handle is outside the table or free.
  CZvReportLoaderProvider* GetHandleProvider(int handle, int* providerHandle);

  using ProviderLink = CZvLink<CZvReportLoaderClient, CZvReportLoaderProvider, kLinkUnlimited>;

 protected:
  // Unlinking a provider also detaches the handles routed to it.
  void OnPeerRemoved(CZvReportLoaderProvider* provider) override;

  CZvArray<HandleInfo> m_handles;
};

// The peer class must be complete wherever the link templates are instantiated.
#include "clientprovider/ZvReportLoaderProvider.h"
