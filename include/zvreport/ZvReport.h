/// @file
/// The host's interface to zvreport. A host derives from CZvReport, implements the two
/// callbacks, calls Create once with its archive folder and retention, and then records
/// sensors, filters, events, pictures and backgrounds from any thread. Every store call writes
/// through to disk before it returns. No member throws; failures return 0 and are logged in the
/// library's log (see the INI file beside the host executable).
///
/// Ownership: CZvReport owns the library's whole state; it is not copyable. Threads: any host
/// thread may store; the callbacks come from library threads (OnSessionStart from the thread
/// whose store opens a new session, OnQueryPrune from the archive's history thread at start-up).
/// The dialog members run on the host's user-interface thread.
#pragma once

#include "zvreport/Export.h"
#include "zvreport/PlatformTypes.h"
#include "zvreport/ZvImageDIB.h"
#include "zvreport/ZvImageJPEG.h"
#include "zvreport/ZvTime.h"

class CZvReportStorage;

/// The two callbacks the library makes to the host.
class ZVREPORT_API CZvReportInterface {
 public:
  CZvReportInterface() = default;                                              ///< No state.
  CZvReportInterface(const CZvReportInterface&) {}                             ///< No state.
  CZvReportInterface& operator=(const CZvReportInterface&) { return *this; }  ///< No state.

  /// A new recording session (a new TIME_ folder) was opened. The result is ignored.
  virtual int OnSessionStart() = 0;
  /// History older than the retention period exists at start-up: non-zero deletes it now,
  /// zero postpones it to the next daily run at local midnight.
  virtual int OnQueryPrune() = 0;

 protected:
  /// Not deleted through this interface.
  ~CZvReportInterface() = default;
};

/// The library as a host sees it: one object per host, derived to implement the callbacks
/// (see the file's description).
class ZVREPORT_API CZvReport : public CZvReportInterface {
 public:
  /// Builds the library's state and reads "report.dat" of the current directory.
  CZvReport();
  /// Writes "report.dat", stops every thread (as Destroy does) and frees the state.
  virtual ~CZvReport();
  CZvReport(const CZvReport&) = delete;             ///< Not copyable.
  CZvReport& operator=(const CZvReport&) = delete;  ///< Not copyable.

  /// Opens the archive below `root` (created as needed), keeping `days` days of history, and
  /// starts remote access as "report.dat" of the current directory configures it. 1 on success.
  /// History older than `days` found now is deleted when OnQueryPrune agrees.
  /// A port that cannot be listened on does not fail it: recording goes on, the reason is
  /// logged as an error, and IsServing tells.
  int Create(const char* root, int days);
  /// True while other stations can read this one: remote access is on and its port listens.
  bool IsServing() const;
  /// Stops the library's threads and callbacks; recording into the archive still works.
  void Destroy();
  /// The next store opens a new recording session (a new TIME_ folder). 1 on success.
  int Reset();

  /// Declares a sensor of the current session; its id is the order of declaration (0, 1, …).
  /// The name is kept to 99 characters; the two values are stored as given. 1 on success.
  int OnSensor(const char* name, float value1, float value2);
  /// Declares a filter of the current session under the id events refer to; the name is kept
  /// to 99 characters. The report browser lists the filters under their names; id 81 (the
  /// character 'Q') shares its check box with the browser's "Only with video". 1 on success.
  int OnFilter(unsigned char id, const char* name);
  /// Records one event; its text is printf-formatted (at most 99 characters are kept).
  /// @param time the event's local time (ZvToSystemTime gives one from the standard clock)
  /// @param filterId the id of a filter declared with OnFilter
  /// @param sourceIsSensor non-zero when a sensor raised the event (else its source is
  ///        "System")
  /// @param sensorId that sensor's id (its OnSensor order), read when sourceIsSensor
  /// @param positionValid non-zero when x and y hold the event's place in the picture
  /// @param x,y fractions (0..1) of the picture width and height
  /// @param position receives the event's position in the session, for StoreImage (may be null)
  /// @param format the printf format of the text, followed by its arguments
  /// @return 1 when the record is stored, 0 on failure (logged)
  int StoreEvent(SYSTEMTIME* time, unsigned char filterId, int sourceIsSensor,
                 unsigned short sensorId, int positionValid, float x, float y,
                 LARGE_INTEGER* position, const char* format, ...)
      __attribute__((format(printf, 10, 11)));
  /// Stores a platform bitmap as a picture (JPEG quality 66) and attaches it to the event at
  /// *position (up to ten per event); a null position stores it unattached. 1 on success.
  int StoreImage(HBITMAP bitmap, LARGE_INTEGER* position);
  /// Stores a bitmap as a picture (JPEG quality 66), attached as the HBITMAP form does.
  int StoreImage(CZvImageDIB& image, LARGE_INTEGER* position);
  /// Stores JPEG bytes as they are as a picture, attached as the HBITMAP form does.
  int StoreImage(CZvImageJPEG& image, LARGE_INTEGER* position);
  /// Stores the current session's background picture from a bitmap (JPEG quality 66),
  /// replacing an earlier one. 1 on success.
  int StoreBackground(CZvImageDIB& image);
  /// Stores the current session's background picture from JPEG bytes as they are.
  int StoreBackground(CZvImageJPEG& image);
  /// Days of history to keep; takes effect at the next pruning run. Returns 1.
  int SetMaxStoreTime(int days);
  /// The most the archive root may hold, in megabytes, remote sites' caches included (0, the
  /// default: no bound). Beyond it the oldest sessions are deleted (never the current one, nor
  /// one marked kept by a file "keep" in its folder). Before or after Create. Returns 1.
  int SetMaxStoreSize(long long megabytes);
  /// The least free space to leave on the archive's file system, in megabytes (0, the
  /// default: no bound), kept as SetMaxStoreSize keeps its bound. Before or after Create.
  /// Returns 1.
  int SetMinFreeSpace(long long megabytes);
  /// How long stored records may wait before they are synced to disk, in milliseconds (default
  /// 2000): a power cut loses at most the records of the last interval. The archive's file
  /// system is then synced at most once per interval, and only after something was stored.
  /// 0 syncs every record before its store returns (slow); a negative value syncs nothing at
  /// all, pictures and new folders neither (the file system's own flushing decides). Pictures,
  /// backgrounds and new folders are synced as they are stored whenever syncing is on. Before
  /// or after Create. Returns 1.
  int SetSyncInterval(int milliseconds);

  /// Opens the report browser as a modeless window owned by `parent` (a QWidget*, may be
  /// null). 1 on success; 0 in a build without the user interface (ZVREPORT_UI), logged.
  int Dlg_Create(HWND parent);
  /// Runs the report browser as a modal dialog owned by `parent` (may be null) until it is
  /// closed; the dialog result.
  int Dlg_DoModal(HWND parent);
  /// Closes the modeless report browser that Dlg_Create opened.
  void Dlg_Destroy();
  /// Runs the setup dialog for remote sites and external access, owned by `parent` (may be
  /// null); the dialog result.
  int DlgSetup_DoModal(HWND parent);

 private:
  CZvReportStorage* m_storage;
};

/// @mainpage The zvreport host interface
/// A host derives from CZvReport (ZvReport.h), implements the two callbacks of
/// CZvReportInterface, calls CZvReport::Create with its archive folder and retention, and
/// then stores sensors, filters, events and pictures. ZvToSystemTime (ZvTime.h) stamps an
/// event from the standard clock; CZvImageDIB takes a camera's pixel rows, a bitmap header
/// and rows, or a platform bitmap (ZvBitmap.h); CZvImageJPEG holds JPEG bytes. The types the
/// interface is written in are in PlatformTypes.h. The project's doc/host.md walks through a
/// whole host.
