/*
 * Runs the report browser window: it builds the frames and panes, then fills them from read
 * handles a little at a time on timer ticks, so the window stays responsive. Choosing a session in
 * the tree opens five streams, and each tick polls those whose m_pending flag is set. The filter
 * and sensor lists must be complete before events are listed, because ShowsEvent judges events by
 * their check tables. Choosing an event selects the picture and the position to show. Each Load
 * method has two modes: a non-zero flag resets or starts, zero continues.
 */
#include "ui/ZvReportDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "foundation/ZvLogger.h"
#include "images/JpegMarkers.h"
#include "ui/ZvEventListModel.h"
#include "zvreport/ZvImageJPEG.h"

namespace {

constexpr int kTimerId = 0;
constexpr int kTimerPeriodMs = 50;
// A tick lists events for this long at most, so that input is handled between ticks.
constexpr int kTickBudgetMs = 25;
// Events asked for by one read: as many as a remote site sends in one response.
constexpr int kEventPage = 387;
// While a session loads, the next tick comes at once after a tick that brought data, and after
// this wait when nothing had arrived yet.
constexpr int kWaitPollMs = 5;

// The dialog template, in dialog units with the dialog font's base units (6 x 13 pixels).
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
constexpr int kTemplateWidth = 606;
constexpr int kTemplateHeight = 387;

// Position and size are in dialog units, not pixels; grey picks a grey background instead of
// black.
struct PlaceholderTemplate {
  int id;
  int x, y, width, height;
  bool grey;
};
constexpr PlaceholderTemplate kTemplate[] = {
    {1008, 7, 7, 94, 192, false},     // site tree
    {1002, 105, 7, 240, 180, false},  // picture view
    {1010, 105, 187, 240, 11, true},  // picture scroll bar
    {1003, 349, 7, 250, 250, false},  // site view
    {1009, 7, 203, 338, 177, false},  // events list
    {1011, 349, 261, 110, 119, false},  // sensor list
    {1012, 464, 261, 135, 119, false},  // filter list
};

// The order in which the layout measures and moves the placeholders.
constexpr int kLayoutOrder[] = {1009, 1008, 1012, 1011, 1010, 1003, 1002};

// Adding half the divisor rounds to the nearest pixel. The template's height of 387 units gives
// (387 * 13 + 4) / 8 = 629, where plain division would give 628.
int DialogUnitsX(int units) { return (units * kBaseUnitX + 2) / 4; }
int DialogUnitsY(int units) { return (units * kBaseUnitY + 4) / 8; }

QString FieldText(const char* field, size_t size) {
  return ZvEventListModel::FieldText(field, size);
}

// Calls a function whenever the watched widget has been resized.
class ResizeWatcher : public QObject {
 public:
  // The watched widget is also the parent, so the watcher is deleted with it and needs no owner of
  // its own.
  ResizeWatcher(QWidget* watched, std::function<void()> resized)
      : QObject(watched), m_resized(std::move(resized)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == parent()) m_resized();
    // The base filter lets the event through, so the widget still handles its own resize.
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_resized;
};

}  // namespace

// This order is the index into m_placeholders. m_fractions is indexed by kLayoutOrder instead, so
// one index must not be used for both; Placeholder translates an id into the right slot.
const int CZvReportDlg::kPlaceholderIds[kPlaceholders] = {1002, 1008, 1003, 1010,
                                                           1011, 1012, 1009};

CZvReportDlg::CZvReportDlg() : m_tickBudgetMs(kTickBudgetMs) {
  ResetBrowsingState();
  // The model asks this callback which records to list. It reads the check tables at the time of
  // the call, so a changed check takes effect once the model filters again.
  m_eventList.GetModel().SetAccept([this](const uint8_t* record) { return ShowsEvent(record); });
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportDlg::CZvReportDlg", "");
}

CZvReportDlg::~CZvReportDlg() {
  DestroyWindow();
  CloseTreeTasks();
  // Off the providers' lists before any part goes: a remote site's thread may notify now.
  ReadCloseAll();
  Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportDlg::~CZvReportDlg", "");
}

// These do nothing because the streams are polled from OnTimer on the window's thread; a
// notification has no work to hand over.
void CZvReportDlg::OnUpdate(int, int, const ReportStamp*) {}
void CZvReportDlg::OnNotify(int) {}
void CZvReportDlg::OnNotifyEx(int, int) {}
void CZvReportDlg::OnReadCreate(HandleInfo*) {}
void CZvReportDlg::OnReadClose(HandleInfo*) {}

// ---------------------------------------------------------------------------------------------
// The window.

int CZvReportDlg::Create(HWND parent) {
  // The cast fails for a plain QCoreApplication too, which cannot carry widgets, so such a host
  // gets 0 instead of a window.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportDlg::Create", "No application object");
    return 0;
  }
  if (m_inModalLoop) return 0;  // the window runs modally
  if (m_window) DestroyWindow();
  // A host window given as parent owns the dialog (it stays above it and goes with it).
  auto* window = new QDialog(parent, Qt::Dialog | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  m_window = window;
  CreateTemplate(window);
  OnInitDialog();
  window->show();
  return 1;
}

int CZvReportDlg::DoModal(HWND parent) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportDlg::DoModal", "No application object");
    return 0;
  }
  if (m_inModalLoop) return 0;  // already running on this window
  if (m_window) DestroyWindow();
  int result = 0;
  try {
    auto* window = new QDialog(parent, Qt::Dialog | Qt::WindowTitleHint |
                                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_window = window;
    CreateTemplate(window);
    OnInitDialog();
    // From here until exec returns, DestroyWindow only ends the loop, and Create or a nested
    // DoModal returns 0. The flag must be cleared again on the exception path as well, or the
    // DestroyWindow below would not destroy anything.
    m_inModalLoop = true;
    const int code = window->exec();
    m_inModalLoop = false;
    result = code == QDialog::Accepted ? IDOK : IDCANCEL;
  } catch (...) {
    m_inModalLoop = false;
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportDlg::DoModal", "Exception 0x%08X",
                   kCxxExceptionCode);
    result = 0;
  }
  DestroyWindow();
  return result;
}

int CZvReportDlg::DestroyWindow() {
  // The guarded pointer turns null when the window is deleted, so a repeated call finds no window
  // and only lets go of tree tasks and handles that may remain.
  const bool had = !m_window.isNull();
  if (had && m_inModalLoop) {
    // The modal loop runs on this window: end it; DoModal destroys the window afterwards.
    m_window->reject();
    return 1;
  }
  if (had) {
    // Deleting the controls can change selections and checks. While m_closing is set, the handlers
    // return at once and TickSoon starts no timer, so no loading begins on a half-destroyed
    // window.
    m_closing = true;
    if (m_timer) m_timer->stop();
    // The frames go first, each taking its pane window along as a child, while the dialog itself
    // still exists. Deleting one that is already gone is harmless, as its pointer is null.
    for (auto& placeholder : m_placeholders) delete placeholder.data();
    delete m_window.data();
    m_closing = false;
  }
  CloseTreeTasks();
  CloseSessionHandles();
  return had ? 1 : 0;
}

QFrame* CZvReportDlg::Placeholder(int controlId) const {
  for (int i = 0; i < kPlaceholders; ++i)
    if (kPlaceholderIds[i] == controlId) return m_placeholders[i];
  return nullptr;
}

QWidget* CZvReportDlg::GetPlaceholder(int controlId) const { return Placeholder(controlId); }

void CZvReportDlg::CreateTemplate(QDialog* window) {
  window->setWindowTitle("Report");
  window->setFont(QFont("MS Sans Serif", 8));
  window->resize(DialogUnitsX(kTemplateWidth), DialogUnitsY(kTemplateHeight));
  // The outer loop follows kPlaceholderIds so that each frame is stored in the slot where
  // Placeholder looks for its id, whatever the order of the template.
  for (int i = 0; i < kPlaceholders; ++i) {
    for (const PlaceholderTemplate& t : kTemplate) {
      if (t.id != kPlaceholderIds[i]) continue;
      auto* frame = new QFrame(window);
      frame->setProperty("controlId", t.id);
      frame->setFrameShape(QFrame::NoFrame);
      frame->setAutoFillBackground(true);
      QPalette palette = frame->palette();
      palette.setColor(QPalette::Window, t.grey ? QColor(128, 128, 128) : QColor(0, 0, 0));
      frame->setPalette(palette);
      const int left = DialogUnitsX(t.x);
      const int top = DialogUnitsY(t.y);
      // The far edge is converted and the near one subtracted, rather than converting the width
      // alone, so that neighbours share a rounded edge. The picture view ends at unit 187 and its
      // scroll bar starts there; both come out at pixel 304.
      frame->setGeometry(left, top, DialogUnitsX(t.x + t.width) - left,
                         DialogUnitsY(t.y + t.height) - top);
      m_placeholders[i] = frame;
    }
  }
}

void CZvReportDlg::ResetBrowsingState() {
  // A value of -1 means no list has set this id yet. ShowsEvent hides an event on a filter or
  // sensor check of exactly 0, so an id that is not listed does not hide its events.
  for (int& check : m_filterChecks) check = -1;
  for (int& check : m_sensorChecks) check = -1;
  for (int& flag : m_pending) flag = 0;
  for (int& handle : m_handles) handle = -1;
  m_session = SessionKey{};
  for (int64_t& position : m_positions) position = 0;
  m_pictureNumber = 0;
  m_videoFilterId = 0;
  // Starting from 0 makes the first UpdateStatus, with nothing pending, see a change and write
  // "Ready" into the new status bar.
  m_ready = 0;
  CloseTreeTasks();
  // Forgetting the shown lists as well means that no check marks carry over from an earlier
  // window; within one window they can.
  m_shownFilters.RemoveAll();
  m_shownSensors.RemoveAll();
  m_incomingFilters.RemoveAll();
  m_incomingSensors.RemoveAll();
  m_sessionMap.clear();
  m_eventList.GetModel().Clear();
  m_filterMap.clear();
  m_sensorMap.clear();
}

int CZvReportDlg::OnInitDialog() {
  QDialog* window = m_window;
  if (window == nullptr) return 0;
  // A window made afresh starts from no session; handles of an earlier one are let go.
  CloseSessionHandles();
  // Must come after the handles are closed: it overwrites them with -1 without closing them, and
  // they would be lost.
  ResetBrowsingState();

  auto* statusBar = new QStatusBar(window);
  statusBar->setSizeGripEnabled(false);
  const int statusHeight = statusBar->sizeHint().height();
  statusBar->setGeometry(0, window->height() - statusHeight, window->width(), statusHeight);
  statusBar->show();
  m_statusBar = statusBar;

  // The order matters: the layout subtracts the status bar's height, the panes take their size
  // from the laid-out frames, and the column widths below come from the panes.
  LayOut();
  CreatePanes();

  // Columns, widths in pixels.
  m_eventList.InsertColumn(0, "Time", 180);
  m_eventList.InsertColumn(1, "V", 20);
  m_eventList.InsertColumn(2, "Source", 60);
  m_eventList.InsertColumn(3, "Event", m_eventList.ClientWidth() - 260);
  m_sensorList.InsertColumn(0, "Device", m_sensorList.ClientWidth());
  m_filterList.InsertColumn(0, "Event", m_filterList.ClientWidth());
  m_sensorList.SetExtendedStyle(true, true);
  m_filterList.SetExtendedStyle(true, true);
  m_eventList.SetExtendedStyle(false, true);

  m_tree.DeleteAllItems();
  UpdateStatus();

  TreeLoadTask root;
  root.kind = TREE_TASK_SITES;
  root.handle = -1;
  root.position = 0;
  root.parent = nullptr;
  m_treeTasks.Add(root);
  LoadTree(1);

  // Two timers lead to OnTimer: this periodic one keeps polling, and the single-shot one below
  // brings the next tick forward while something loads. Both are children of the window and end
  // with it.
  auto* timer = new QTimer(window);
  timer->setInterval(kTimerPeriodMs);
  QObject::connect(timer, &QTimer::timeout, window, [this] { OnTimer(kTimerId); });
  timer->start();
  m_timer = timer;
  auto* soon = new QTimer(window);
  soon->setSingleShot(true);
  QObject::connect(soon, &QTimer::timeout, window, [this] { OnTimer(kTimerId); });
  m_soonTimer = soon;
  return 1;
}

void CZvReportDlg::LayOut() {
  QDialog* window = m_window;
  const double width = window->width();
  const double height = window->height();
  for (int i = 0; i < kPlaceholders; ++i) {
    // The template positions are measured before the window changes size. QRect::right() is the
    // last column inside, left + width - 1, so 1 is added to get the edge itself.
    const QRect r = Placeholder(kLayoutOrder[i])->geometry();
    m_fractions[i] = {r.left() / width, (r.right() + 1) / width, r.top() / height,
                      (r.bottom() + 1) / height};
  }

  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  // The window starts at (50, 50) and is 100 pixels smaller than the screen each way: 1820 x 980
  // on a screen of 1920 x 1080. Without a screen, 800 x 600 is assumed.
  const QSize screenSize = screen ? screen->geometry().size() : QSize(800, 600);
  const QRect placed(50, 50, screenSize.width() - 100, screenSize.height() - 100);
  window->setGeometry(placed);
  if (m_resizable) {
    // The standalone viewer: a sizing border, the panes following the window.
    window->setSizeGripEnabled(true);
    window->setMinimumSize(DialogUnitsX(kTemplateWidth) / 2, DialogUnitsY(kTemplateHeight) / 2);
    new ResizeWatcher(window, [this] { PlaceByFractions(); });
  } else {
    // No sizing border: the window keeps the size given here.
    window->setFixedSize(placed.size());
  }
  // Called directly because a fixed-size window has no watcher, and a resizable one got its
  // watcher only after the geometry was set.
  PlaceByFractions();
}

void CZvReportDlg::PlaceByFractions() {
  QDialog* window = m_window;
  if (window == nullptr) return;
  const int statusHeight = m_statusBar ? m_statusBar->height() : 0;
  const int clientWidth = window->width();
  const int clientHeight = window->height() - statusHeight;
  for (int i = 0; i < kPlaceholders; ++i) {
    const Fractions& f = m_fractions[i];
    // Edges are scaled and truncated, and sizes follow from their difference. Two frames with the
    // same edge fraction therefore get the same pixel, with neither gap nor overlap.
    const int left = static_cast<int>(std::trunc(clientWidth * f.left));
    const int top = static_cast<int>(std::trunc(clientHeight * f.top));
    const int right = static_cast<int>(std::trunc(clientWidth * f.right));
    const int bottom = static_cast<int>(std::trunc(clientHeight * f.bottom));
    Placeholder(kLayoutOrder[i])->setGeometry(left, top, right - left, bottom - top);
  }
  if (m_statusBar) m_statusBar->setGeometry(0, clientHeight, clientWidth, statusHeight);
  // Panes made earlier fill their grown or shrunk placeholders; the last columns follow.
  CZvPane* panes[] = {&m_eventList, &m_tree,    &m_filterList, &m_sensorList,
                      &m_imageScroll, &m_subSite, &m_eventImage};
  for (CZvPane* pane : panes) {
    // Null during the first layout, which runs before CreatePanes; the frames are then placed on
    // their own.
    QWidget* paneWindow = pane->GetWindow();
    if (paneWindow && paneWindow->parentWidget())
      paneWindow->setGeometry(QRect(QPoint(0, 0), paneWindow->parentWidget()->size()));
  }
  // The last column takes what the fixed ones leave: 180 + 20 + 60 = 260, so a client width of 600
  // gives it 340. The count of 4 holds this back until all the columns are inserted.
  if (QTreeView* list = m_eventList.GetView(); list && list->model()->columnCount() == 4)
    list->setColumnWidth(3, std::max(0, m_eventList.ClientWidth() - 260));
  if (QTreeWidget* list = m_sensorList.GetList(); list && list->columnCount() == 1)
    list->setColumnWidth(0, m_sensorList.ClientWidth());
  if (QTreeWidget* list = m_filterList.GetList(); list && list->columnCount() == 1)
    list->setColumnWidth(0, m_filterList.ClientWidth());
}

void CZvReportDlg::CreatePanes() {
  m_eventList.CreatePane(this, Placeholder(1009), nullptr);
  m_tree.CreatePane(this, Placeholder(1008), nullptr);
  m_filterList.CreatePane(this, Placeholder(1012), nullptr);
  m_sensorList.CreatePane(this, Placeholder(1011), nullptr);
  m_imageScroll.CreatePane(this, Placeholder(1010), nullptr);
  m_subSite.CreatePane(this, Placeholder(1003), nullptr);
  m_eventImage.CreatePane(this, Placeholder(1002), nullptr);
}

void CZvReportDlg::OnTimer(int) {
  // The loaders below set this when they receive data, and it decides how soon the next tick
  // comes.
  m_progress = false;
  LoadTree(0);
  LoadBackground(0);
  LoadListFilter(0);
  LoadListSensor(0);
  LoadListEvent(0);
  LoadImage(0, nullptr);
  // Runs after the loaders so that m_ready reflects this tick: if the last stream has just
  // finished, no early tick is requested and only the periodic timer goes on.
  UpdateStatus();
  if (!m_ready) TickSoon(m_progress ? 0 : kWaitPollMs);
}

void CZvReportDlg::TickSoon(int delayMs) {
  if (m_soonTimer && !m_closing) m_soonTimer->start(delayMs);
}

int CZvReportDlg::UpdateStatus() {
  int ready = 1;
  for (int flag : m_pending)
    if (flag != 0) ready = 0;
  // Cursor and text are touched only when the state flips, not on every tick.
  if (ready != m_ready) {
    m_ready = ready;
    SetBusyCursor(!ready);
    if (m_statusBar) m_statusBar->showMessage(ready ? "Ready" : "Loading...");
  }
  return 1;
}

int CZvReportDlg::SetBusyCursor(int busy) {
  const QCursor cursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
  if (m_window) m_window->setCursor(cursor);
  // The tree and the event list get the cursor on their viewports too, since the viewport is the
  // child widget that lies under the mouse in a scroll area.
  for (QAbstractScrollArea* view :
       {static_cast<QAbstractScrollArea*>(m_tree.GetTree()),
        static_cast<QAbstractScrollArea*>(m_eventList.GetView())}) {
    if (view == nullptr) continue;
    view->setCursor(cursor);
    view->viewport()->setCursor(cursor);
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Selections and notifications of the panes.

bool CZvReportDlg::FindEvent(int row, EventHead* head) const {
  const uint8_t* record = m_eventList.GetModel().RecordAt(row);
  if (record == nullptr) return false;
  *head = EventHead::Decode(record);
  return true;
}

const SessionKey* CZvReportDlg::FindSession(HTREEITEM item) const {
  auto found = m_sessionMap.find(item);
  return found == m_sessionMap.end() ? nullptr : &found->second;
}

void CZvReportDlg::OnTreeSelChanged(HTREEITEM item) {
  if (m_closing) return;
  const SessionKey* key = FindSession(item);
  if (key != nullptr) {
    // FindSession returns a pointer into m_sessionMap; the copy keeps SelectSession independent of
    // that entry.
    const SessionKey copy = *key;
    SelectSession(&copy);
  } else {
    SelectSession(nullptr);
  }
}

void CZvReportDlg::OnEventChanged(int row) {
  if (m_closing) return;
  EventHead head;
  if (FindEvent(row, &head)) {
    SelectEvent(&head);
  } else {
    SelectEvent(nullptr);
  }
}

void CZvReportDlg::OnFilterCheck(int row) {
  if (m_closing) return;
  auto found = m_filterMap.find(row);
  if (found == m_filterMap.end()) return;
  const int check = m_filterList.GetCheck(row);
  const int id = found->second.Id();
  // An unchanged value, such as a notification that merely repeats the state, must not clear the
  // selection and rebuild the list.
  if (check == m_filterChecks[id]) return;
  m_filterChecks[id] = check;
  // The shown list remembers the check too, because LoadListFilter takes it from there when the
  // next session has the same filters.
  if (row >= 0 && row < m_shownFilters.GetCount()) m_shownFilters.GetAt(row).check = check;
  RefilterEvents();
}

void CZvReportDlg::OnSensorCheck(int row) {
  if (m_closing) return;
  // The row index is the sensor id, which the check table can hold only within 16 bits.
  if (row < 0 || row >= m_sensorList.GetItemCount() || row > 0xFFFF) return;
  const int check = m_sensorList.GetCheck(row);
  if (check == m_sensorChecks[row]) return;
  m_sensorChecks[row] = check;
  if (row < m_shownSensors.GetCount()) m_shownSensors.GetAt(row).check = check;
  RefilterEvents();
}

void CZvReportDlg::RefilterEvents() {
  // The events read so far are kept: the list is rebuilt from them without reading again, and
  // a load still running goes on under the new checks.
  SelectEvent(nullptr);
  ZvEventListModel& events = m_eventList.GetModel();
  // The rows have to be rebuilt before the dots are redrawn, as DrawEventDots walks the listed
  // rows. ClearTarget comes in between so that the dots of rows now hidden do not stay.
  events.Refilter();
  m_subSite.ClearTarget();
  DrawEventDots(0);
}

void CZvReportDlg::CloseSessionHandles() {
  for (int& handle : m_handles) {
    // Resetting each handle to -1 makes a second call harmless and prevents a double close.
    if (handle != -1) ReadClose(handle);
    handle = -1;
  }
}

int CZvReportDlg::SelectSession(const SessionKey* key) {
  if (key != nullptr)
    m_session = *key;
  else
    m_session = SessionKey{};
  // The old streams are closed before m_handles is overwritten with the new ones.
  CloseSessionHandles();
  // The types stand in the order of the stream constants from kBackground to kPicture, since the
  // loop index selects both the type and the slot.
  static const int kTypes[5] = {READ_SITE_DATE_TIME_BACKGROUND, READ_SITE_DATE_TIME_FILTER_EVENT,
                                READ_SITE_DATE_TIME_FILTER_SOURCE, READ_SITE_DATE_TIME_EVENT,
                                READ_SITE_DATE_TIME_IMAGE};
  for (int stream = kBackground; stream <= kPicture; ++stream) {
    int handle = -1;
    const int result = ReadCreate(kTypes[stream], m_session.site, &m_session.stamp, &handle, -1);
    m_handles[stream] = handle;
    // A stream that could not be opened is not pending, so the loaders skip it and it cannot hold
    // the status at loading. The picture stream is opened but stays idle until an event asks for a
    // picture.
    m_pending[stream] = stream != kPicture && result == RESULT_DONE ? 1 : 0;
  }
  LoadBackground(1);
  LoadListFilter(1);
  LoadListSensor(1);
  LoadListEvent(1);
  // Asks for the first tick at once instead of waiting for the periodic timer.
  TickSoon(0);
  return 1;
}

int CZvReportDlg::SelectEvent(const EventHead* head) {
  // The scroll pane gets the event first, because LoadImage reads the scroll position to pick one
  // of its pictures. A null head clears the picture.
  m_imageScroll.SetEventHead(head);
  LoadImage(1, head);
  m_subSite.DrawPosition(head);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// The session streams.

int CZvReportDlg::LoadBackground(int flag) {
  if (flag) {
    // A new session starts black: the previous session's picture must not stay under this
    // session's dots, least of all when this one has no readable background.
    m_subSite.Draw(nullptr);
    return 1;
  }
  if (m_pending[kBackground] == 0) return 1;
  CZvImageJPEG picture;
  const int result = ReadSiteDateTimeBackground(m_handles[kBackground], &picture);
  if (result == RESULT_MORE) return 1;
  // Any result other than RESULT_MORE ends the stream, so a failed read is not retried and the
  // view stays black.
  m_pending[kBackground] = 0;
  if (result != RESULT_DONE) return 1;
  m_progress = true;
  m_subSite.Draw(&picture);
  // A new picture starts without dots: give back those of the events already listed, and the
  // cross of the selected one.
  DrawEventDots(0);
  EventHead selected;
  if (FindEvent(m_eventList.GetSelectedRow(), &selected)) m_subSite.DrawPosition(&selected);
  return 1;
}

int CZvReportDlg::LoadListFilter(int flag) {
  if (flag) {
    m_filterList.DeleteAllItems();
    m_filterMap.clear();
    m_incomingFilters.RemoveAll();
    m_positions[0] = 0;
    // The video filter is not read from the session: it is put in as the first incoming entry, so
    // it becomes row 0, ahead of the filters read later.
    m_videoFilterId = VIDEO_FILTER_ID;
    FilterEntry video;
    zv::archive::FilterRecord record;
    record.id = VIDEO_FILTER_ID;
    strcpy(record.name, "Only with video");
    record.Encode(video.record);
    m_incomingFilters.Add(video);
    return 1;
  }
  if (m_pending[kFilters] == 0) return 1;

  int result;
  int count;
  // Records are read one at a time until none comes. On RESULT_MORE the entries and the position
  // are kept for the next tick, and the visible list stays empty until the stream has ended, so it
  // is filled in one go.
  do {
    FilterEntry entry;
    count = 0;
    result = ReadSiteDateTimeFilterEvent(m_handles[kFilters], &m_positions[0], entry.record, 1,
                                         &count);
    if (count > 0) m_incomingFilters.Add(entry);
  } while (count > 0);
  if (result == RESULT_MORE) return 1;

  const int total = m_incomingFilters.GetCount();
  // The reset left m_shownFilters alone, so it still holds the previous session's list. If count,
  // order and entries all match, the user's checks are carried over; otherwise every filter starts
  // checked except the video one, which would hide events without pictures.
  bool unchanged = total == m_shownFilters.GetCount();
  for (int i = 0; unchanged && i < total; ++i)
    unchanged = m_incomingFilters.GetAt(i).SameAs(m_shownFilters.GetAt(i));

  for (int i = 0; i < total; ++i) {
    FilterEntry& entry = m_incomingFilters.GetAt(i);
    const int state = unchanged ? m_shownFilters.GetAt(i).check
                                : (entry.Id() == VIDEO_FILTER_ID ? 0 : 1);
    int row = m_filterList.InsertItem(i, FieldText(entry.Name(), zv::archive::kNameFieldSize));
    if (row != i) {
      CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportDlg::LoadListFilter",
                     "Indexes are different");
    }
    m_filterMap[row] = entry;
    // The table is set before the box, so a check notification raised by SetCheck would find equal
    // values in OnFilterCheck and cause no refiltering.
    m_filterChecks[entry.Id()] = state;
    m_filterList.SetCheck(row, state);
    entry.check = state;
  }
  m_shownFilters.RemoveAll();
  for (auto* node = m_incomingFilters.GetHeadNode(); node; node = node->next)
    m_shownFilters.Add(node->value);
  m_pending[kFilters] = 0;
  m_progress = true;
  return 1;
}

int CZvReportDlg::LoadListSensor(int flag) {
  if (flag) {
    m_sensorList.DeleteAllItems();
    m_sensorMap.clear();
    m_eventList.GetModel().SetSourceNames({});
    m_incomingSensors.RemoveAll();
    m_positions[1] = 0;
    return 1;
  }
  if (m_pending[kSensors] == 0) return 1;

  int result;
  int count;
  do {
    SensorEntry entry;
    count = 0;
    result = ReadSiteDateTimeFilterSource(m_handles[kSensors], &m_positions[1], entry.record, 1,
                                          &count);
    if (count > 0) m_incomingSensors.Add(entry);
  } while (count > 0);
  if (result == RESULT_MORE) return 1;

  const int total = m_incomingSensors.GetCount();
  // As with the filters, checks carry over only when the whole list matches the one shown before.
  // A single added sensor sets all of them back to checked.
  bool unchanged = total == m_shownSensors.GetCount();
  for (int i = 0; unchanged && i < total; ++i)
    unchanged = m_incomingSensors.GetAt(i).SameAs(m_shownSensors.GetAt(i));

  std::vector<QString> sources;  // the events' source names, by sensor id (the row)
  for (int i = 0; i < total; ++i) {
    SensorEntry& entry = m_incomingSensors.GetAt(i);
    const int state = unchanged ? m_shownSensors.GetAt(i).check : 1;
    const QString name = FieldText(entry.Name(), zv::archive::kNameFieldSize);
    // The position in this vector is the sensor id, so a name is added for each entry, in reading
    // order, even if its row index came out different.
    sources.push_back(name);
    int row = m_sensorList.InsertItem(i, name);
    if (row != i) {
      CZvLogger::Log(LOG_ALWAYS, LOG_WARNING, this, "CZvReportDlg::LoadListSensor",
                     "Indexes are different");
    }
    m_sensorMap[row] = entry;
    // Events name sensors by 16-bit ids: rows beyond them cannot be checked or named.
    if (row >= 0 && row <= 0xFFFF) m_sensorChecks[row] = state;
    m_sensorList.SetCheck(row, state);
    entry.check = state;
  }
  m_eventList.GetModel().SetSourceNames(std::move(sources));
  m_shownSensors.RemoveAll();
  for (auto* node = m_incomingSensors.GetHeadNode(); node; node = node->next)
    m_shownSensors.Add(node->value);
  m_pending[kSensors] = 0;
  m_progress = true;
  return 1;
}

int CZvReportDlg::LoadListEvent(int flag) {
  ZvEventListModel& events = m_eventList.GetModel();
  if (flag) {
    // The selection is dropped before the rows vanish, which also cancels a picture still awaited
    // for the old event.
    SelectEvent(nullptr);
    events.Clear();
    m_subSite.ClearTarget();
    m_positions[2] = 0;
    return 1;
  }
  // Events wait for both lists, because ShowsEvent needs their checks and the rows need the sensor
  // names. A list that failed is no longer pending, so it does not block them.
  if (m_pending[kEvents] == 0 || m_pending[kFilters] != 0 || m_pending[kSensors] != 0) return 1;
  // Pages as large as a remote response, as many as fit in the tick's budget.
  m_eventPage.resize(static_cast<size_t>(kEventPage) * zv::archive::kEventRecordSize);
  QElapsedTimer clock;
  clock.start();
  do {
    int count = 0;
    const int result = ReadSiteDateTimeEvent(m_handles[kEvents], &m_positions[2],
                                             m_eventPage.data(), kEventPage, &count);
    // The count comes from the reader; clamping it keeps Add within the page buffer, which holds
    // kEventPage records.
    count = std::clamp(count, 0, kEventPage);
    if (count > 0) m_progress = true;
    events.Add(m_eventPage.data(), count);
    // Checked after Add, so events delivered together with the final result are still listed.
    if (result != RESULT_MORE) {
      m_pending[kEvents] = 0;
      break;
    }
    if (count == 0) break;  // nothing there yet: a later tick asks again
  } while (clock.elapsed() < m_tickBudgetMs);
  // The rows of the whole tick go into the list, and their dots onto the site view, at once.
  const int first = events.Publish();
  // A negative row means that nothing was added to the list, so there are no dots to draw.
  if (first < 0) return 1;
  DrawEventDots(first);
  return 1;
}

void CZvReportDlg::DrawEventDots(int first) {
  // In batches through one buffer kept for the dialog's life.
  constexpr int kBatch = 2048;
  const ZvEventListModel& events = m_eventList.GetModel();
  m_dotHeads.resize(kBatch);
  // With 5000 rows the batches are 2048, 2048 and 904. A negative start counts as row 0, and a
  // start past the end draws nothing.
  for (int row = std::max(first, 0); row < events.rowCount();) {
    int n = 0;
    for (; n < kBatch && row < events.rowCount(); ++n, ++row)
      m_dotHeads[static_cast<size_t>(n)] = EventHead::Decode(events.RecordAt(row));
    m_subSite.DrawTargets(m_dotHeads.data(), n);
  }
}

bool CZvReportDlg::ShowsEvent(const uint8_t* record) const {
  const ZvEventListModel::Key event = ZvEventListModel::KeyOf(record);
  if (m_filterChecks[event.filterId] == 0) return false;
  // The video filter works the other way round from the rest: switching it on hides events. An
  // event with imageCount 0 whose own filter is checked is listed while this one is 0 and hidden
  // once it is 1.
  if (m_filterChecks[m_videoFilterId & 0xFF] != 0 && event.imageCount == 0) return false;
  // The sensor id is consulted only if the flag says that the event came from a sensor; for
  // others, no sensor check can hide them.
  if ((event.flags & zv::archive::kEventFromSensor) && m_sensorChecks[event.sensorId] == 0)
    return false;
  return true;
}

int CZvReportDlg::LoadImage(int flag, const EventHead* head) {
  if (flag) {
    const int p = m_imageScroll.GetScrollPos();
    const int pictures = head ? head->ShownImageCount() : 0;
    // The scroll position is the picture's index and must lie below the count: with 3 pictures,
    // position 2 shows the last and 3 shows none.
    if (head == nullptr || pictures == 0 || p < 0 || p >= pictures) {
      // Nothing to show: a picture still coming for an earlier event is no longer wanted.
      m_pending[kPicture] = 0;
      m_eventImage.SetPicture(nullptr);
      return 1;
    }
    // Going through uint32_t prevents sign extension: a stored -1 becomes 4294967295, not a
    // negative 64-bit number.
    m_pictureNumber = static_cast<int64_t>(static_cast<uint32_t>(head->images[p]));
  } else if (m_pending[kPicture] == 0) {
    return 1;
  }
  CZvImageJPEG picture;
  // The read works on a copy, so m_pictureNumber still names the wanted picture if a later tick
  // has to ask again.
  int64_t number = m_pictureNumber;
  const int result = ReadSiteDateTimeImage(m_handles[kPicture], &number, &picture);
  if (result == RESULT_DONE) {
    // A damaged picture (no JPEG start or end) is shown as none, not as the one before it.
    m_eventImage.SetPicture(zv::images::HasJpegMarkers(picture) ? &picture : nullptr);
    m_pending[kPicture] = 0;
  } else if (result == RESULT_MORE) {
    // Only the first request blanks the view and marks the picture as pending. Later polls that
    // still get RESULT_MORE change nothing, and the timer keeps asking.
    if (flag) {
      m_pending[kPicture] = 1;
      m_eventImage.SetPicture(nullptr);
    }
  } else {
    m_pending[kPicture] = 0;
    m_eventImage.SetPicture(nullptr);
  }
  return 1;
}
