#include "ui/ZvImageScrollDlg.h"

#include <QSignalBlocker>

#include "ui/ZvReportDlg.h"

CZvImageScrollDlg::CZvImageScrollDlg() = default;
CZvImageScrollDlg::~CZvImageScrollDlg() = default;

void CZvImageScrollDlg::OnCreateControls(QWidget* window) {
  auto* bar = new QScrollBar(Qt::Horizontal, window);
  bar->setProperty("controlId", 1007);
  bar->setGeometry(7, 7, window->width() - 7, window->height() - 7);
  bar->setSingleStep(1);
  bar->setPageStep(0);  // never set: the page actions leave the position as it is
  bar->setRange(0, 0);
  bar->setEnabled(false);
  m_bar = bar;
  // The action has already moved the slider position (within the range) when this runs.
  QObject::connect(bar, &QAbstractSlider::actionTriggered, bar,
                   [this](int action) { OnHScroll(action); });
}

void CZvImageScrollDlg::OnSize(int, int cx, int cy) { FitControl(m_bar, cx, cy); }

int CZvImageScrollDlg::SetEventHead(const EventHead* head) {
  if (head != nullptr) {
    m_head = *head;
    if (!m_bar) return 1;
    const QSignalBlocker quiet(m_bar);
    const int pictures = m_head.ShownImageCount();
    if (pictures != 0) {
      m_bar->setRange(0, pictures - 1);
      m_bar->setValue(0);
      m_bar->setEnabled(true);
    } else {
      m_bar->setEnabled(false);
    }
  } else {
    m_head = EventHead{};
    if (m_bar) m_bar->setEnabled(false);
  }
  return 1;
}

int CZvImageScrollDlg::GetScrollPos() const { return m_bar ? m_bar->value() : 0; }

void CZvImageScrollDlg::OnHScroll(int) {
  if (!m_bar) return;
  // Make the new position current now, so that the picture loaded is the one it shows.
  m_bar->setValue(m_bar->sliderPosition());
  if (m_owner) m_owner->LoadImage(1, &m_head);
}
