/*
 * Shows a modal Qt dialog for editing a list of report sites and the settings for external access,
 * working on a private copy of the caller's configuration. Open copies the configuration and
 * builds and fills the window, the handlers keep the edit fields and the selected list row in
 * step, OnOK gathers the rows back into the copy, and Close hands that copy to the caller. DoModal
 * runs these steps in order; a caller using Open directly ends with Close. Two flags,
 * m_fillingEdits and m_fillingList, stop the edits and the list from answering each other's change
 * signals.
 */
#include "ui/ZvReportSetupDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

#include "format/SingleByteText.h"
#include "foundation/ZvLogger.h"

namespace {

// One byte of the field is kept for the terminating zero.
constexpr int kMaxText = static_cast<int>(zv::remote::kSiteTextSize) - 1;

// Sets a flag for the life of the object.
class FlagScope {
 public:
  // The destructor clears the flag and does not restore an earlier value, so a second scope on the
  // same flag inside a first would end the first one's protection early.
  explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
  ~FlagScope() { m_flag = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& m_flag;
};

// The role under which a list cell keeps the bytes it was filled from.
constexpr int kStoredBytesRole = Qt::UserRole + 1;

// A text of the configuration as the widgets show it: UTF-8 as it is, other bytes as
// Windows-1252.
QString FromField(const char* text) {
  return QString::fromStdString(zv::format::TextToUtf8(text));
}

// What the operator typed, as the configuration stores it: UTF-8, cut to 259 bytes without
// splitting a character.
std::string ToField(const QString& text) {
  QByteArray bytes = text.toUtf8();
  int n = static_cast<int>(bytes.size());
  // bytes[n] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character, so n steps back to that character's lead byte. With a limit of 259 and a
  // two-byte character at offsets 258 and 259, n goes from 259 to 258 and the whole character is
  // left out.
  if (n > kMaxText) {
    n = kMaxText;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(bytes.constData(), static_cast<size_t>(n));
}

// A field written back: the bytes it was filled from while its text is still the one they
// show, so that a name the operator did not touch keeps its bytes (peers and the cache folder
// know it by them); else the text as typed.
std::string ToField(const QString& text, const QByteArray& stored) {
  // A single byte E9 that is shown as é comes back as E9 here, while the other overload would turn
  // it into C3 A9. A null array means the cell was never filled from the configuration; an empty
  // but non-null one is a stored empty text.
  if (!stored.isNull() && text == FromField(stored.constData())) return stored.toStdString();
  return ToField(text);
}

// A port column's text as a decimal integer: leading digits count, anything else gives 0.
int ParsePort(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  long value = std::strtol(bytes.constData(), nullptr, 10);
  // long can be wider than int, so the value is clamped before the cast.
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

// Dialog units of the dialog's font: a quarter of the average character width horizontally,
// an eighth of the character height vertically.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters are measured together and their average is rounded to the nearest pixel: a
    // width of 364 gives 364 / 26 = 14, then (14 + 1) / 2 = 7. With that base, X(50) is 50 * 7 / 4
    // = 87 pixels.
    m_baseX = (width / 26 + 1) / 2;
    m_baseY = fm.height();
  }
  int X(int dlu) const { return dlu * m_baseX / 4; }
  int Y(int dlu) const { return dlu * m_baseY / 8; }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

 private:
  int m_baseX;
  int m_baseY;
};

// Places a widget at its dialog-unit rectangle; texts that would be cut get the width they need.
void Place(QWidget* widget, const DialogUnits& du, int x, int y, int w, int h, bool fitText) {
  QRect r = du.Rect(x, y, w, h);
  if (fitText) r.setWidth(std::max(r.width(), widget->sizeHint().width()));
  widget->setGeometry(r);
}

}  // namespace

CZvReportSetupDlg::CZvReportSetupDlg() {
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSetupDlg::CZvReportSetupDlg", "");
}

CZvReportSetupDlg::~CZvReportSetupDlg() {
  // Covers an owner that called Open but never Close; after Close this finds nothing left to
  // delete.
  DestroyWindow();
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportSetupDlg::~CZvReportSetupDlg", "");
}

// Every entry carries the DoModal name, also when Open or a signal handler caught the exception.
void CZvReportSetupDlg::LogException(unsigned code) {
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSetupDlg::DoModal", "Exception 0x%08X",
                 code);
}

// Wraps the handlers run from Qt signals, because an exception must not travel through Qt's event
// loop. A failure marks the session as failed and rejects the dialog, which makes Close leave the
// caller's configuration as it was.
template <class F>
void CZvReportSetupDlg::Guarded(F handler) {
  try {
    handler();
  } catch (...) {
    m_failed = true;
    LogException(kCxxExceptionCode);
    if (m_window) m_window->reject();
  }
}

int CZvReportSetupDlg::DoModal(HWND parent, CZvReportSiteList& configuration) {
  int result = 0;
  try {
    // This return skips DestroyWindow on purpose: Open tears down its own half-built window, and
    // when it refuses because a dialog is already open, that dialog must survive.
    if (!Open(parent, configuration)) return 0;
    m_window->exec();
    // The return value of exec() is not needed, since Close reads the result from the window
    // itself.
    result = Close(configuration);
  } catch (...) {
    LogException(kCxxExceptionCode);
    result = 0;
  }
  DestroyWindow();
  return result;
}

int CZvReportSetupDlg::Open(HWND parent, const CZvReportSiteList& configuration) {
  if (m_window) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSetupDlg::Open", "Dialog is already open");
    return 0;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSetupDlg::Open", "No QApplication");
    return 0;
  }
  // The copy comes before any widget exists, so a failure here needs no teardown.
  if (!m_working.CopyFrom(configuration)) return 0;
  m_fillingEdits = m_fillingList = m_endedWithOk = m_failed = false;
  try {
    BuildWindow(parent);
    OnInitDialog();
  } catch (...) {
    LogException(kCxxExceptionCode);
    DestroyWindow();
    return 0;
  }
  return 1;
}

// Returns 0 and leaves the configuration alone on cancel or failure, otherwise the result of the
// copy. An Accepted result is not enough: code holding the pointer from GetWindow could call
// accept() itself, and then OnOK would not have gathered the rows into m_working. The window is
// destroyed in either case.
int CZvReportSetupDlg::Close(CZvReportSiteList& configuration) {
  int result = 0;
  if (m_window && m_endedWithOk && !m_failed && m_window->result() == QDialog::Accepted) {
    result = configuration.CopyFrom(m_working);
  }
  DestroyWindow();
  return result;
}

void CZvReportSetupDlg::DestroyWindow() {
  // The connections go first, so that nothing the window does while it is torn down reaches
  // a handler.
  m_context.reset();
  // Deleting the window deletes its child widgets too, so the control pointers below are only
  // cleared. Clearing them makes a repeated call harmless and lets GetControl return null.
  delete m_window.data();
  m_window = nullptr;
  m_list = nullptr;
  m_siteName = m_siteAddress = m_localName = nullptr;
  m_sitePort = m_accessPort = nullptr;
  m_add = m_delete = m_ok = m_cancel = nullptr;
  m_accessEnabled = nullptr;
}

QDialog* CZvReportSetupDlg::GetWindow() const { return m_window.data(); }

// An edit and its spin share one QSpinBox, so both ids give the same widget. The result is null
// for an unknown id or while no window exists, and the pointer is valid only until DestroyWindow.
QWidget* CZvReportSetupDlg::GetControl(int id) const {
  if (!m_window) return nullptr;
  switch (id) {
    case kIdOk: return m_ok;
    case kIdCancel: return m_cancel;
    case kIdLocalName: return m_localName;
    case kIdAccessPort:
    case kIdAccessPortSpin: return m_accessPort;
    case kIdAccessEnabled: return m_accessEnabled;
    case kIdSiteList: return m_list;
    case kIdAdd: return m_add;
    case kIdDelete: return m_delete;
    case kIdSiteAddress: return m_siteAddress;
    case kIdSitePort:
    case kIdSitePortSpin: return m_sitePort;
    case kIdSiteName: return m_siteName;
    default: return nullptr;
  }
}

void CZvReportSetupDlg::BuildWindow(HWND parent) {
  // Each widget below is created with this window as its parent, which owns it.
  m_window = new QDialog(parent);
  QDialog* w = m_window;
  w->setObjectName(QStringLiteral("ZvReportSetupDlg"));
  w->setWindowTitle(QStringLiteral("Dialog"));
  const DialogUnits du(w->font());
  w->setFixedSize(du.X(459), du.Y(180));

  // Groups first, so that the controls inside them lie above them.
  auto* sites = new QGroupBox(QStringLiteral("Connected sites"), w);
  Place(sites, du, 7, 3, 314, 170, false);
  auto* access = new QGroupBox(QStringLiteral("External access"), w);
  Place(access, du, 328, 3, 124, 72, false);

  m_list = new QTreeWidget(w);
  m_list->setObjectName(QStringLiteral("siteList"));
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setAllColumnsShowFocus(true);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  Place(m_list, du, 16, 14, 297, 109, false);

  m_siteName = new QLineEdit(w);
  m_siteName->setObjectName(QStringLiteral("siteName"));
  Place(m_siteName, du, 16, 128, 127, 14, false);
  m_siteAddress = new QLineEdit(w);
  m_siteAddress->setObjectName(QStringLiteral("siteAddress"));
  Place(m_siteAddress, du, 144, 128, 127, 14, false);
  m_sitePort = new QSpinBox(w);  // the port edit with its spin
  m_sitePort->setObjectName(QStringLiteral("sitePort"));
  Place(m_sitePort, du, 272, 128, 41, 14, false);

  m_add = new QPushButton(QStringLiteral("Add"), w);
  // In a dialog a push button is auto-default unless told otherwise and would take Enter while
  // focused. Turning that off here and on Delete and Cancel leaves Enter to the OK button.
  m_add->setAutoDefault(false);
  Place(m_add, du, 15, 151, 50, 14, true);
  m_delete = new QPushButton(QStringLiteral("Delete"), w);
  m_delete->setAutoDefault(false);
  Place(m_delete, du, 71, 151, 50, 14, true);

  m_accessEnabled = new QCheckBox(QStringLiteral("Enable access"), w);
  Place(m_accessEnabled, du, 331, 17, 63, 10, true);
  auto* portLabel = new QLabel(QStringLiteral("Port"), w);
  Place(portLabel, du, 335, 36, 14, 8, true);
  m_accessPort = new QSpinBox(w);  // the access-port edit with its spin
  m_accessPort->setObjectName(QStringLiteral("accessPort"));
  Place(m_accessPort, du, 355, 34, 41, 14, false);
  auto* nameLabel = new QLabel(QStringLiteral("Name"), w);
  Place(nameLabel, du, 334, 57, 20, 8, true);
  m_localName = new QLineEdit(w);
  m_localName->setObjectName(QStringLiteral("localName"));
  Place(m_localName, du, 355, 54, 90, 14, false);
  portLabel->setBuddy(m_accessPort);
  nameLabel->setBuddy(m_localName);

  m_ok = new QPushButton(QStringLiteral("OK"), w);
  m_ok->setDefault(true);
  Place(m_ok, du, 402, 142, 50, 14, true);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), w);
  m_cancel->setAutoDefault(false);
  Place(m_cancel, du, 402, 159, 50, 14, true);

  // This object is the receiver context of the connections below; destroying it disconnects them
  // all, which DestroyWindow relies on.
  m_context = std::make_unique<QObject>();
  QObject* c = m_context.get();
  QObject::connect(m_add, &QPushButton::clicked, c, [this] { Guarded([this] { OnAdd(); }); });
  QObject::connect(m_delete, &QPushButton::clicked, c,
                   [this] { Guarded([this] { OnDelete(); }); });
  // An item that is not at top level gives index -1, for which OnListItemChanged finds no item and
  // returns.
  QObject::connect(m_list, &QTreeWidget::itemChanged, c, [this](QTreeWidgetItem* item, int) {
    Guarded([this, item] { OnListItemChanged(m_list->indexOfTopLevelItem(item)); });
  });
  // A selection change notifies the rows that lost the selection, then those that gained it.
  QObject::connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, c,
                   [this](const QItemSelection& selected, const QItemSelection& deselected) {
                     Guarded([&] {
                       // The order matters: the edits are filled from the row that lost the
                       // selection first, so the newly selected row has the last word. When
                       // nothing new is selected, the edits keep the old row's text.
                       for (const QItemSelection* s : {&deselected, &selected}) {
                         // indexes() holds one entry per column, so selecting row 2 yields three
                         // indexes; the set reduces them to a single call.
                         std::set<int> rows;
                         for (const QModelIndex& i : s->indexes()) {
                           if (i.isValid() && !i.parent().isValid()) rows.insert(i.row());
                         }
                         for (int row : rows) OnListItemChanged(row);
                       }
                     });
                   });
  auto edited = [this] { Guarded([this] { OnEditChanged(); }); };
  QObject::connect(m_siteName, &QLineEdit::textChanged, c, edited);
  QObject::connect(m_siteAddress, &QLineEdit::textChanged, c, edited);
  QObject::connect(m_sitePort, &QSpinBox::textChanged, c, edited);
  QObject::connect(m_accessEnabled, &QCheckBox::toggled, c,
                   [this] { Guarded([this] { OnAccessClicked(); }); });
  QObject::connect(m_ok, &QPushButton::clicked, c, [this] { Guarded([this] { OnOK(); }); });
  QObject::connect(m_cancel, &QPushButton::clicked, c, [this] { m_window->reject(); });
}

void CZvReportSetupDlg::OnInitDialog() {
  // Columns of 43, 44 and 14 percent of the list's client width.
  m_list->setColumnCount(3);
  m_list->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Port")});
  // A stretched last section would take the leftover width and override the one set for the port
  // column.
  m_list->header()->setStretchLastSection(false);
  const int width = m_list->contentsRect().width();
  const int percent[3] = {43, 44, 14};
  for (int i = 0; i < 3; ++i) m_list->setColumnWidth(i, width * percent[i] / 100);

  // The ranges must be set before any value: a QSpinBox stops at 99 by default, so a port of 3000
  // would be cut to 99.
  m_sitePort->setRange(0, 65535);
  m_accessPort->setRange(0, 65535);

  {
    FlagScope edits(m_fillingEdits);
    FlagScope list(m_fillingList);
    for (CZvReportSiteList::Node* n = m_working.GetHeadNode(); n != nullptr; n = n->next) {
      const ReportSite& site = n->value;
      // The mask keeps the port within the spin box range, for example -1 becomes 65535 and 65616
      // becomes 80. OnOK reads the port back from this text, so the masked value is what gets
      // stored, even for an untouched row.
      auto* item = new QTreeWidgetItem({FromField(site.name), FromField(site.address),
                                        QString::number(site.port & 0xFFFF)});
      // The original bytes are attached before the item joins the list, so no itemChanged signal
      // is sent for them.
      item->setData(0, kStoredBytesRole, QByteArray(site.name));
      item->setData(1, kStoredBytesRole, QByteArray(site.address));
      m_list->addTopLevelItem(item);
      // NoUpdate moves the current mark without selecting, so after the loop the last row is
      // current, no row is selected and the edits stay empty.
      m_list->selectionModel()->setCurrentIndex(m_list->indexFromItem(item),
                                                QItemSelectionModel::NoUpdate);
    }
  }

  m_accessEnabled->setChecked(m_working.GetAccessEnabled() != 0);
  m_accessPort->setValue(m_working.GetAccessPort() & 0xFFFF);
  m_localNameBytes = QByteArray(m_working.GetLocalName());
  m_localName->setText(FromField(m_working.GetLocalName()));
  // setChecked signals only a change. If access is disabled the box was already unchecked and no
  // signal came, so the port and name fields are greyed out by this direct call.
  OnAccessClicked();
}

// Gives -1 when nothing is selected. The current row does not count, so a row just added by OnAdd
// is neither edited nor deleted until it is selected.
int CZvReportSetupDlg::FirstSelectedRow() const {
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

void CZvReportSetupDlg::OnAdd() {
  // The new row takes the selection mark but is not selected: the edits stay as they are.
  auto* item = new QTreeWidgetItem(
      {QStringLiteral("Untitled site"), QStringLiteral("localhost"), QStringLiteral("3000")});
  m_list->addTopLevelItem(item);
  m_list->selectionModel()->setCurrentIndex(m_list->indexFromItem(item),
                                            QItemSelectionModel::NoUpdate);
}

void CZvReportSetupDlg::OnDelete() {
  const int row = FirstSelectedRow();
  // takeTopLevelItem removes the row from the list and passes ownership to the caller, hence the
  // delete.
  if (row >= 0) delete m_list->takeTopLevelItem(row);
}

// Copies a row into the edits. m_fillingEdits is needed because setting the name alone would fire
// OnEditChanged, which would write the address and port still showing from the previous row into
// the selected one.
void CZvReportSetupDlg::OnListItemChanged(int row) {
  if (m_fillingList) return;
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  if (item == nullptr) return;
  FlagScope filling(m_fillingEdits);
  m_siteName->setText(item->text(0));
  m_siteAddress->setText(item->text(1));
  m_sitePort->setValue(ParsePort(item->text(2)));
}

// Copies all three edits into the selected row on each change, so the list always holds what OnOK
// will read. m_fillingList keeps the resulting itemChanged from refilling the edits; setText on a
// line edit moves the cursor to the end, which would disturb typing in the middle of a text.
void CZvReportSetupDlg::OnEditChanged() {
  if (m_fillingEdits) return;
  const int row = FirstSelectedRow();
  if (row < 0) return;
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  FlagScope filling(m_fillingList);
  item->setText(0, m_siteName->text());
  item->setText(1, m_siteAddress->text());
  item->setText(2, QString::number(m_sitePort->value()));
}

void CZvReportSetupDlg::OnAccessClicked() {
  const bool on = m_accessEnabled->isChecked();
  m_accessPort->setEnabled(on);
  m_localName->setEnabled(on);
}

void CZvReportSetupDlg::OnOK() {
  // The list widget is the source, so the working copy is rebuilt from nothing each time. If Add
  // fails halfway, m_working is incomplete, but m_endedWithOk is still false, so Close will not
  // store it, and another OK starts again from here.
  m_working.RemoveAll();
  for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    const ReportSite site = CZvReportSiteList::MakeSite(
        ToField(item->text(0), item->data(0, kStoredBytesRole).toByteArray()).c_str(),
        ToField(item->text(1), item->data(1, kStoredBytesRole).toByteArray()).c_str(),
        ParsePort(item->text(2)));
    if (!m_working.Add(site)) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, this, "CZvReportSetupDlg::OnOK",
                     "Can't add site <%s>", site.name);
      return;  // the dialog stays open; nothing is stored
    }
  }
  // The port and name are stored even when access is off, since unchecking the box only disables
  // their fields.
  m_working.SetAccessEnabled(m_accessEnabled->isChecked() ? 1 : 0);
  m_working.SetAccessPort(m_accessPort->value());
  m_working.SetLocalName(ToField(m_localName->text(), m_localNameBytes).c_str());
  // Set only after every row and setting has reached m_working, because Close takes this flag as
  // proof that the copy is complete.
  m_endedWithOk = true;
  m_window->accept();
}
