/*
 * Moves and stretches a dialog's anchored controls as it is resized. Anchoring hands a control's
 * rectangle and the dialog's present size to the DialogLayout, with the widget's address as key,
 * and keeps a guarded pointer under the same key. The event filter passes new sizes to the layout
 * and, when that returns true, ApplyLayout gives the widgets their computed rectangles.
 */
#include "ui/qt/layout_mgr.h"

#include "ui/qt/qt_geometry.h"

#include <QEvent>
#include <QResizeEvent>
#include <QStyle>

namespace zv::ui {
namespace {

Size ClientSize(const QWidget& dialog) { return {dialog.width(), dialog.height()}; }

}  // namespace

LayoutMgr::LayoutMgr(QWidget& dialog, bool showGripAtStart) : m_dialog(dialog) {
  if (dialog.isWindow()) {
    m_layout.Start(ClientSize(dialog));
    dialog.setMinimumSize(dialog.size());
    if (showGripAtStart) ShowSizeGrip(true);
  } else {
    m_layout.Start({0, 0});
  }
  dialog.installEventFilter(this);
}

LayoutMgr::~LayoutMgr() {
  m_dialog.removeEventFilter(this);
  // The grip is the dialog's child and may have gone with it; the guarded pointer is null then,
  // and deleting null does nothing.
  delete m_sizeGrip;
}

QWidget* LayoutMgr::Control(int controlId) const {
  return m_dialog.findChild<QWidget*>(QString::number(controlId));
}

void LayoutMgr::Anchor(QWidget& control, AnchorEdge edge) {
  // Rectangle and client size are read at the same moment, as they belong together.
  m_layout.AnchorToClient(&control, FromQRect(control.geometry()), ClientSize(m_dialog), edge);
  // The pointer turns null when the control is deleted, and ApplyLayout then skips it.
  m_controls[&control] = &control;
}

bool LayoutMgr::AnchorToClient(int controlId, AnchorEdge edge) {
  QWidget* control = Control(controlId);
  if (control == nullptr) return false;
  Anchor(*control, edge);
  return true;
}

bool LayoutMgr::AnchorProportional(int controlId, AnchorEdge edge, int numerator) {
  QWidget* control = Control(controlId);
  if (control == nullptr) return false;
  m_layout.AnchorProportional(control, FromQRect(control->geometry()), ClientSize(m_dialog), edge, numerator);
  m_controls[control] = control;
  return true;
}

bool LayoutMgr::ShowSizeGrip(bool show) {
  if (m_sizeGrip == nullptr) {
    m_sizeGrip = new QSizeGrip(&m_dialog);
    const int extent = m_dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &m_dialog);
    // In a dialog of 400 by 300 with an extent of 16 the grip stands at (384, 284).
    m_sizeGrip->setGeometry(m_dialog.width() - extent, m_dialog.height() - extent, extent, extent);
    Anchor(*m_sizeGrip, AnchorEdge::Right);
    Anchor(*m_sizeGrip, AnchorEdge::Bottom);
  }
  const bool previous = m_gripVisible;
  m_gripVisible = show;
  m_sizeGrip->setVisible(show);
  if (show) m_sizeGrip->raise();
  return previous;
}

bool LayoutMgr::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &m_dialog && event->type() == QEvent::Resize) {
    const QSize size = static_cast<QResizeEvent*>(event)->size();
    if (m_layout.Resize({size.width(), size.height()})) ApplyLayout();
  }
  // False lets the dialog handle the event too.
  return false;
}

void LayoutMgr::ApplyLayout() {
  // Every control moves before any of them paints.
  m_dialog.setUpdatesEnabled(false);
  for (const auto& [key, control] : m_layout.Controls()) {
    const auto widget = m_controls.find(key);
    if (widget != m_controls.end() && widget->second != nullptr) widget->second->setGeometry(ToQRect(control.rect));
  }
  m_dialog.setUpdatesEnabled(true);
  m_dialog.update();
}

}  // namespace zv::ui
