// CZvReportStorage: the composition root behind CZvReport. It owns the local archive and the
// site configuration by value (and, with remote access and the browser, the remote sites, the
// remote client and the dialogs), wires them with links in Create (serving peers last, once
// every site is linked), turns the host's store calls into archive records and relays the
// archive's callbacks to the host.
//
// Threads: Create, Destroy and destruction come from one controlling thread at a time; store
// calls from any host thread, serialised by the storage client's link lock; OnQueryPrune from
// the archive's history thread; the frame routing (the two listener sides) from socket
// threads. The host interface pointer is atomic: Destroy clears it while library threads may
// read it. The remote sites are filled in Create before any of their sockets starts and
// emptied in Destroy only after every one of their sockets has stopped; socket threads find
// their site through m_siteIndex, which does not change while sockets run.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

#include <vector>

#include "archive/ZvReportProvider.h"
#include "clientprovider/ZvReportStorageClient.h"
#include "library/ZvReportClientEvents.h"
#include "library/ZvReportDialogs.h"
#include "library/ZvReportRemoteClientEx.h"
#include "library/ZvReportRemoteProviderEx.h"
#include "library/ZvReportServerEvents.h"
#include "remote/RemoteCachePruner.h"
#include "remote/ZvReportSiteList.h"
#include "zvreport/ZvReport.h"

class CZvReportStorage : public CZvReportStorageClient,
                         public CZvReportClientEvents,
                         public CZvReportServerEvents {
 public:
  // The site configuration file, in the current directory.
  static constexpr const char* kSiteFile = "report.dat";

  CZvReportStorage();
  ~CZvReportStorage() override;
  CZvReportStorage(const CZvReportStorage&) = delete;
  CZvReportStorage& operator=(const CZvReportStorage&) = delete;

  int Create(const char* root, int days, CZvReportInterface* host);
  int Destroy();
  // Whether external access is listening (on, and its port could be had).
  bool IsServing() const;

  int OnSensor(const char* name, float value1, float value2);
  int OnFilter(unsigned char id, const char* name);
  int StoreEvent(SYSTEMTIME* time, unsigned char filterId, int sourceIsSensor,
                 unsigned short sensorId, int positionValid, float x, float y,
                 LARGE_INTEGER* position, const char* format, va_list args)
      __attribute__((format(printf, 10, 0)));
  int StoreImage(HBITMAP bitmap, LARGE_INTEGER* position);
  int StoreImage(CZvImageDIB& image, LARGE_INTEGER* position);
  int StoreImage(CZvImageJPEG& image, LARGE_INTEGER* position);
  int StoreBackground(CZvImageDIB& image);
  int StoreBackground(CZvImageJPEG& image);
  int SetMaxStoreTime(int days);
  // The archive's bounds by space, in megabytes (0: none); 1.
  int SetMaxStoreSize(long long megabytes);
  int SetMinFreeSpace(long long megabytes);
  // How long records may wait for their sync, in milliseconds; 1.
  int SetSyncInterval(int milliseconds);

  int Dlg_Create(HWND parent);
  int Dlg_DoModal(HWND parent);
  void Dlg_Destroy();
  int DlgSetup_DoModal(HWND parent);

  int OnSessionStart() override;
  int OnQueryPrune() override;

  // Frame routing from the remote sites' sockets and the external-access connections.
  int OnReportClientPacket(int siteIndex, unsigned char frameType, const void* body,
                           int length) override;
  int OnReportClientConnect(int siteIndex, int connected) override;
  int OnReportServerPacket(CZvReportSocket* connection, unsigned char frameType,
                           const void* body, int length) override;
  int OnReportServerConnect(CZvReportSocket* connection, int connected) override;

  // For tools that read without leaving a trace: links a reader to every site the station
  // knows (the local archive first), as Create links the report dialog.
  int LinkReader(CZvReportLoaderClient* reader);
  // Whether destruction saves the site configuration (on by default).
  void SetSaveSiteListOnDestroy(bool save) { m_saveSiteList = save; }

  CZvReportProvider& GetArchive() { return m_archive; }
  CZvReportRemoteClientEx& GetRemoteClient() { return m_remoteClient; }
  int GetRemoteSiteCount() const { return static_cast<int>(m_siteIndex.size()); }
  // The remote site of that name, or null.
  CZvReportRemoteProviderEx* FindRemoteSite(const char* name);
  // The remote site at index (0 to GetRemoteSiteCount() - 1), or null.
  CZvReportRemoteProviderEx* GetRemoteSite(int index) {
    return index >= 0 && index < GetRemoteSiteCount() ? m_siteIndex[static_cast<size_t>(index)]
                                                      : nullptr;
  }
  CZvReportSiteList& GetSiteList() { return m_siteList; }
  // A site name usable as a folder below the archive root and as a site-path component.
  static bool IsUsableSiteName(const char* name);

 private:
  // Encodes a DIB at the library's JPEG quality under the DIB's lock.
  static int Encode(CZvImageDIB& image, CZvImageJPEG* jpeg);
  // The first line of a start in the log: the program, the library's version, the archive.
  void LogStart(const char* root);
  // Starts external access on port; a port that cannot be had is logged as an error.
  void Listen(unsigned port);
  // Makes and links one remote site per configured site, then starts their sockets; 0 on the
  // first failure.
  int CreateRemoteSites(const char* root);
  // The remote site a socket reports for, or null (logged) for an unknown index.
  CZvReportRemoteProviderEx* SiteAt(int siteIndex, const char* function);

  // Member order is construction order; destruction runs in reverse.
  CZvRemoteCachePruner m_cachePruner;  // the archive's prune hook: outlives its history thread
  CZvReportProvider m_archive;
  CZvArray<CZvReportRemoteProviderEx> m_remoteSites;
  std::vector<CZvReportRemoteProviderEx*> m_siteIndex;  // the elements, by site index
  CZvReportRemoteClientEx m_remoteClient;
  std::atomic<CZvReportInterface*> m_host{nullptr};
  // The report browser and the setup dialog (null without them, m_noDialogs saying why); the
  // browser's place is after the host interface, so it is destroyed before the sites it reads.
  std::string m_noDialogs;
  std::unique_ptr<CZvReportDialogs> m_dialogs;
  CZvReportSiteList m_siteList;
  bool m_saveSiteList = true;
};
