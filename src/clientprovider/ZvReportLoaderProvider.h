// CZvReportLoaderProvider: a source of history (the local archive, each remote site). It has
// a name (the site it presents) and answers reads for the handles routed to it through the
// Do… operations. It is also a loader client, so sites nest: its client side can route the
// rest of a path further to providers linked to it.
//
// Two links, two locks: the primary link (ClientLink) holds the clients that read from this
// provider; its lock guards that array and is held while notifications are relayed to them.
// The client side (CZvReportLoaderClient) has its own lock over its provider array and
// handle table. Because both bases have Link/Unlink, callers name the side they mean:
// provider->ClientLink::Link(client) or provider->CZvReportLoaderClient::Link(innerProvider).
#pragma once

#include <cstdint>

#include "clientprovider/ZvReportLoaderClient.h"

class CZvReportLoaderProvider
    : public CZvLink<CZvReportLoaderProvider, CZvReportLoaderClient, kLinkUnlimited>,
      public CZvReportLoaderClient {
 public:
  using ClientLink = CZvLink<CZvReportLoaderProvider, CZvReportLoaderClient, kLinkUnlimited>;

  CZvReportLoaderProvider();
  ~CZvReportLoaderProvider() override;

  // Copies the name into buffer, at most size bytes, zero-padding the rest; 1.
  virtual int GetName(char* buffer, int size);
  // Non-zero when the first component of path (before the first '\\') is this provider's
  // whole name; *rest then points after that '\\', or is null when there was none.
  virtual int MatchPath(const char* path, const char** rest);

  virtual int DoReadSite(int providerHandle, int64_t* position, char* names, int maxCount,
                         int* count) = 0;
  virtual int DoReadSiteDate(int providerHandle, int64_t* position, ReportDate* dates,
                             int maxCount, int* count) = 0;
  virtual int DoReadSiteDateTime(int providerHandle, int64_t* position, ReportStamp* stamps,
                                 int maxCount, int* count) = 0;
  virtual int DoReadSiteDateTimeBackground(int providerHandle, CZvImageJPEG* image) = 0;
  virtual int DoReadSiteDateTimeFilterEvent(int providerHandle, int64_t* position,
                                            void* records, int maxCount, int* count) = 0;
  virtual int DoReadSiteDateTimeFilterSource(int providerHandle, int64_t* position,
                                             void* records, int maxCount, int* count) = 0;
  virtual int DoReadSiteDateTimeEvent(int providerHandle, int64_t* position, void* records,
                                      int maxCount, int* count) = 0;
  virtual int DoReadSiteDateTimeImage(int providerHandle, int64_t* number,
                                      CZvImageJPEG* image) = 0;

  // Sets the name (at most 259 characters are kept); 1.
  virtual int SetName(const char* name);

  // The client side's notifications are relayed to every client of this provider, under the
  // primary link lock. A provider raises a notification by calling them on itself.
  void OnUpdate(int type, int value, const ReportStamp* stamp) override;
  void OnNotify(int value) override;
  void OnNotifyEx(int value1, int value2) override;

 private:
  char m_name[kSiteSlotSize];
};
