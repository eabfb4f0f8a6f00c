// The host's interface to zvreport. A host derives from CZvReport, implements the two
// callbacks, calls Create once with its archive folder and retention, and then records
// sensors, filters, events, pictures and backgrounds from any thread. Every store call writes
// through to disk before it returns. No member throws; failures return 0 and are logged in the
// library's log (see the INI file beside the host executable).
//
// Ownership: CZvReport owns the library's whole state; it is not copyable. Threads: any host
// thread may store; the callbacks come from library threads (OnSessionStart from the thread
// whose store opens a new session, OnQueryPrune from the archive's history thread at start-up).
// The dialog members run on the host's user-interface thread.
#pragma once

#include "zvreport/Export.h"
#include "zvreport/PlatformTypes.h"
#include "zvreport/ZvImageDIB.h"
#include "zvreport/ZvImageJPEG.h"

class CZvReportStorage;

// The two callbacks the library makes to the host.
class ZVREPORT_API CZvReportInterface {
 public:
  CZvReportInterface() = default;
  CZvReportInterface(const CZvReportInterface&) {}
  CZvReportInterface& operator=(const CZvReportInterface&) { return *this; }

  // A new recording session (a new TIME_ folder) was opened. The result is ignored.
  virtual int OnSessionStart() = 0;
  // History older than the retention period exists at start-up: non-zero deletes it now,
  // zero postpones it to the next daily run at local midnight.
  virtual int OnQueryPrune() = 0;

 protected:
  ~CZvReportInterface() = default;
};

class ZVREPORT_API CZvReport : public CZvReportInterface {
 public:
  CZvReport();
  virtual ~CZvReport();
  CZvReport(const CZvReport&) = delete;
  CZvReport& operator=(const CZvReport&) = delete;

  // Opens the archive below `root` (created as needed), keeping `days` days of history, and
  // starts remote access as "report.dat" of the current directory configures it. 1 on success.
  // A port that cannot be listened on does not fail it: recording goes on, the reason is
  // logged as an error, and IsServing tells.
  int Create(const char* root, int days);
  // True while other stations can read this one: remote access is on and its port listens.
  bool IsServing() const;
  // Stops the library's threads and callbacks; recording into the archive still works.
  void Destroy();
  // The next store opens a new recording session.
  int Reset();

  // Declares a sensor of the current session; its id is the order of declaration (0, 1, …).
  int OnSensor(const char* name, float value1, float value2);
  // Declares a filter of the current session under the id events refer to.
  int OnFilter(unsigned char id, const char* name);
  // Records one event; its text is printf-formatted (at most 99 characters are kept). The
  // event's position in the session, for StoreImage, is returned in *position when not null.
  // x and y are fractions (0..1) of the picture width and height, valid when positionValid.
  int StoreEvent(SYSTEMTIME* time, unsigned char filterId, int sourceIsSensor,
                 unsigned short sensorId, int positionValid, float x, float y,
                 LARGE_INTEGER* position, const char* format, ...)
      __attribute__((format(printf, 10, 11)));
  // Stores a picture (JPEG quality 66) and attaches it to the event at *position (up to ten
  // per event); a null position stores it unattached.
  int StoreImage(HBITMAP bitmap, LARGE_INTEGER* position);
  int StoreImage(CZvImageDIB& image, LARGE_INTEGER* position);
  int StoreImage(CZvImageJPEG& image, LARGE_INTEGER* position);
  // Stores the current session's background picture, replacing an earlier one.
  int StoreBackground(CZvImageDIB& image);
  int StoreBackground(CZvImageJPEG& image);
  // Days of history to keep; takes effect at the next pruning run. Returns 1.
  int SetMaxStoreTime(int days);
  // Bounds of the archive by space, in megabytes (0, the default: no bound): the most the
  // archive root may hold, and the least free space to leave on its file system. Beyond them
  // the oldest sessions are deleted (never the current one, nor one marked kept by a file
  // "keep" in its folder). Before or after Create. Returns 1.
  int SetMaxStoreSize(long long megabytes);
  int SetMinFreeSpace(long long megabytes);
  // How long stored records may wait before they are synced to disk, in milliseconds (default
  // 2000): a power cut loses at most the records of the last interval. The archive's file
  // system is then synced at most once per interval, and only after something was stored.
  // 0 syncs every record before its store returns (slow); a negative value syncs nothing at
  // all, pictures and new folders neither (the file system's own flushing decides). Pictures,
  // backgrounds and new folders are synced as they are stored whenever syncing is on. Before
  // or after Create. Returns 1.
  int SetSyncInterval(int milliseconds);

  // The report browser: modeless, modal, and closing the modeless one. The window handle is
  // the owner (a QWidget*, may be null). The library itself links no Qt: both dialogs come
  // from the plugin of the zvreport-browser package, loaded when CZvReport is constructed;
  // without it the dialog members return 0 and the log names the package.
  int Dlg_Create(HWND parent);
  int Dlg_DoModal(HWND parent);
  void Dlg_Destroy();
  // The setup dialog for remote sites and external access; the dialog result.
  int DlgSetup_DoModal(HWND parent);

 private:
  CZvReportStorage* m_storage;
};
