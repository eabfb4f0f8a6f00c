// CZvReportDlg: the history browser. It is at once a reader of the provider network (a loader
// client: each linked provider is one top-level site) and a dialog window with seven panes: the
// site tree, the picture view with its scroll bar, the site view, and the event, sensor and
// filter lists, plus a status bar. It never blocks on a read: a 50 ms timer polls every
// unfinished read of the selected session and of the tree loader, and while the session
// loads, the next tick follows at once (or after a short wait when nothing came). A tick
// lists as many events as fit in a small time budget, so that the window keeps handling input.
//
// Owner: the storage root, by value, for its whole life. The object exists without a window;
// Create (modeless) and DoModal make one, initialise every browsing state afresh and start
// loading the tree; DestroyWindow removes it and closes the session's read handles.
//
// Threads and locks: everything runs on the thread that owns the windows (the host's UI
// thread, with a QApplication). The dialog's own members take no lock; the read API serialises
// its state under the loader client's link lock. The notifications of the loader client arrive
// on storing threads and do nothing here.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QStatusBar>
#include <QString>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "clientprovider/ZvReportLoaderClient.h"
#include "foundation/ZvArray.h"
#include "ui/ReportBrowserTypes.h"
#include "ui/ZvEventImageDlg.h"
#include "ui/ZvEventListDlg.h"
#include "ui/ZvFilterListDlg.h"
#include "ui/ZvImageScrollDlg.h"
#include "ui/ZvSensorListDlg.h"
#include "ui/ZvSiteTreeDlg.h"
#include "ui/ZvSubSiteDlg.h"

class CZvReportDlg : public CZvReportLoaderClient {
 public:
  // The session streams, the index of their pending flag and handle.
  enum Stream { kBackground = 0, kFilters = 1, kSensors = 2, kEvents = 3, kPicture = 4 };
  // Results of DoModal: the dialog was accepted, or closed.
  static constexpr int IDOK = 1;
  static constexpr int IDCANCEL = 2;

  CZvReportDlg();
  ~CZvReportDlg() override;

  // Creates the window modeless, owned by parent when it is not null,
  // initialises it and shows it. An existing window is destroyed first. 1, or 0 without a
  // QApplication.
  int Create(HWND parent);
  // Runs the dialog modally (owned by parent when not null) and returns IDOK or IDCANCEL;
  // the window is destroyed when the loop ends. An exception inside the loop is logged and
  // gives 0, as does a missing QApplication.
  int DoModal(HWND parent);
  // Destroys the window (placeholders and panes with it) and closes the session's read
  // handles. 1 when there was a window.
  int DestroyWindow();
  // The dialog window, null while there is none.
  QDialog* GetWindow() const { return m_window; }
  // Windows made from now on can be resized by the user, the panes growing with them (the
  // standalone viewer); by default they keep the size the layout gives them (hosted).
  void SetResizable(bool resizable) { m_resizable = resizable; }
  // How long one tick may list events; 0 lists one page a tick (for tests that act mid-load).
  void SetTickBudgetForTest(int milliseconds) { m_tickBudgetMs = milliseconds; }

  // Loader client notifications: nothing to do; the timer polls.
  void OnUpdate(int type, int value, const ReportStamp* stamp) override;
  void OnNotify(int value) override;
  void OnNotifyEx(int value1, int value2) override;
  void OnReadCreate(HandleInfo* record) override;
  void OnReadClose(HandleInfo* record) override;

  // Called by the panes.
  void OnTreeSelChanged(HTREEITEM item);
  void OnEventChanged(int row);
  void OnFilterCheck(int row);
  void OnSensorCheck(int row);
  int LoadImage(int flag, const EventHead* head);

  // The timer's work, in the order of one tick; flag 1 resets a stream, 0 polls it.
  int LoadTree(int flag);
  int LoadBackground(int flag);
  int LoadListFilter(int flag);
  int LoadListSensor(int flag);
  int LoadListEvent(int flag);
  int UpdateStatus();

  int SelectSession(const SessionKey* key);
  int SelectEvent(const EventHead* head);
  int SetBusyCursor(int busy);

  // The site tree loader's steps: 1 when the task is finished, 0 while it waits for data.
  int LoadTreeSites(TreeLoadTask& task);
  int LoadTreeDates(TreeLoadTask& task);
  int LoadTreeTimes(TreeLoadTask& task);

  // For inspection and the owner's tests.
  CZvSiteTreeDlg& GetSiteTree() { return m_tree; }
  CZvEventListDlg& GetEventList() { return m_eventList; }
  CZvFilterListDlg& GetFilterList() { return m_filterList; }
  CZvSensorListDlg& GetSensorList() { return m_sensorList; }
  CZvImageScrollDlg& GetImageScroll() { return m_imageScroll; }
  CZvSubSiteDlg& GetSubSite() { return m_subSite; }
  CZvEventImageDlg& GetEventImage() { return m_eventImage; }
  QStatusBar* GetStatusBar() const { return m_statusBar; }
  QWidget* GetPlaceholder(int controlId) const;
  const SessionKey& GetSession() const { return m_session; }
  int GetPending(int stream) const { return m_pending[stream]; }
  int GetSessionHandle(int stream) const { return m_handles[stream]; }
  int GetReady() const { return m_ready; }
  int GetTreeTaskCount() const { return m_treeTasks.GetCount(); }
  int GetFilterCheck(int filterId) const { return m_filterChecks[filterId & 0xFF]; }
  int GetSensorCheck(int sensorId) const { return m_sensorChecks[sensorId & 0xFFFF]; }
  const SessionKey* FindSession(HTREEITEM item) const;

 protected:
  // Builds the window's template: the seven placeholder frames in the template's places.
  virtual void CreateTemplate(QDialog* window);
  // Initialises the browsing state, lays the panes out, starts the tree and the timer.
  virtual int OnInitDialog();
  virtual void OnTimer(int id);

 private:
  static constexpr int kPlaceholders = 7;
  // The placeholder frames in the order they are bound: 1002, 1008, 1003, 1010, 1011, 1012,
  // 1009.
  static const int kPlaceholderIds[kPlaceholders];

  void ResetBrowsingState();
  void CloseSessionHandles();
  void CloseTreeTasks();
  void LayOut();
  // Places the placeholders by their fractions of the window's client area (less the status
  // bar), the status bar below them, and fits the panes and list columns to them.
  void PlaceByFractions();
  void CreatePanes();
  // Schedules the next tick after delayMs, sooner than the period, while a session loads.
  void TickSoon(int delayMs);
  QFrame* Placeholder(int controlId) const;
  // The tree step for a child task found by a running one: runs it at once, pushes it when it
  // waits.
  bool RunChildTask(TreeLoadTask& child);
  // Whether the checks let an event record (kEventRecordSize bytes) into the events list.
  bool ShowsEvent(const uint8_t* record) const;
  // Lists again the events read so far as the checks now let them through, with their dots.
  void RefilterEvents();
  // Puts the dots of the listed events from row first on onto the site view.
  void DrawEventDots(int first);

  QPointer<QDialog> m_window;
  bool m_inModalLoop = false;  // DoModal's loop runs on the window
  bool m_closing = false;      // the window is being destroyed: notifications are ignored
  QPointer<QFrame> m_placeholders[kPlaceholders];
  std::unordered_map<HTREEITEM, SessionKey> m_sessionMap;
  // The head of the event behind a row of the events list; false for no such row.
  bool FindEvent(int row, EventHead* head) const;
  std::unordered_map<int, FilterEntry> m_filterMap;
  std::unordered_map<int, SensorEntry> m_sensorMap;
  int m_filterChecks[256];
  int m_sensorChecks[65536];
  int m_videoFilterId = 0;
  CZvEventListDlg m_eventList;
  CZvSiteTreeDlg m_tree;
  CZvFilterListDlg m_filterList;
  CZvSensorListDlg m_sensorList;
  CZvImageScrollDlg m_imageScroll;
  CZvSubSiteDlg m_subSite;
  CZvEventImageDlg m_eventImage;
  QPointer<QStatusBar> m_statusBar;
  QPointer<QTimer> m_timer;
  QPointer<QTimer> m_soonTimer;  // single shot: the next tick while a session loads
  bool m_progress = false;       // a read of this tick delivered something
  bool m_resizable = false;
  int m_tickBudgetMs;  // the time a tick may spend listing events
  struct Fractions {
    double left, right, top, bottom;
  } m_fractions[kPlaceholders] = {};  // placeholders in layout order, of the client area
  std::vector<uint8_t> m_eventPage;  // records of one event read
  std::vector<EventHead> m_dotHeads;  // the heads of one batch of dots
  CZvArray<TreeLoadTask> m_treeTasks;
  int m_pending[5] = {0, 0, 0, 0, 0};
  int m_handles[5] = {-1, -1, -1, -1, -1};
  SessionKey m_session;
  int64_t m_positions[3] = {0, 0, 0};  // filters, sensors, events
  int64_t m_pictureNumber = 0;
  CZvArray<FilterEntry> m_shownFilters;
  CZvArray<SensorEntry> m_shownSensors;
  CZvArray<FilterEntry> m_incomingFilters;
  CZvArray<SensorEntry> m_incomingSensors;
  int m_ready = 0;
};
