/*
 * Puts a Qt scroll area around an HtmlList, which holds the items and the scroll position. Input
 * events go to the list, and Sync then copies its range and position to the scroll bar and asks
 * for a repaint. In the other direction the bar's signals reach the list through OnScrollAction
 * and OnScrollValue. The list's position is the one that counts: the bar is set to it after each
 * step.
 */
#include "ui/qt/html_list_ctrl.h"

#include "ui/qt/qt_canvas.h"
#include "ui/qt/qt_geometry.h"
#include "ui/qt/qt_virtual_key.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace zv::ui {
namespace {

QFont ListFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  return font;
}

}  // namespace

// The list is given m_measure, which the class declares first, so that it is built by then; keep
// that order of members.
CHTMLListCtrl::CHTMLListCtrl(int controlId, HtmlListOwner* owner, QWidget* parent)
    : QAbstractScrollArea(parent), m_measure(ListFont()), m_list(m_measure, owner) {
  setObjectName(QString::number(controlId));
  // The same font as the measure's: paintEvent draws with the widget's font, and with another one
  // words would not fill the widths they were wrapped by.
  setFont(ListFont());
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setFocusPolicy(Qt::StrongFocus);
  // Always shown, so that the bar coming and going cannot change the width the items were measured in.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  // Steps, pages and drags by the user arrive as actions, before the bar takes its new value;
  // valueChanged also reports values set by other code.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &CHTMLListCtrl::OnScrollAction);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CHTMLListCtrl::OnScrollValue);
  m_list.Create(controlId);
  m_list.Resize({viewport()->width(), viewport()->height()});
  Sync();
}

void CHTMLListCtrl::SetStyle(DWORD style) {
  m_list.SetStyle(style);
  Sync();
}

void CHTMLListCtrl::SetImageList(const HtmlListImages* images) {
  m_list.SetImageList(images);
  Sync();
}

int CHTMLListCtrl::InsertItem(std::u16string_view text, int image, int format, int height) {
  const int index = m_list.InsertItem(text, image, format, height);
  Sync();
  return index;
}

void CHTMLListCtrl::DeleteAllItems() {
  m_list.DeleteAllItems();
  Sync();
}

void CHTMLListCtrl::SetCheck(int index, bool state) {
  m_list.SetCheck(index, state);
  Sync();
}

void CHTMLListCtrl::paintEvent(QPaintEvent* event) {
  // A scroll area's paint event is its viewport's, so the painter is opened there and the event's
  // rectangle is in the viewport's coordinates.
  QPainter painter(viewport());
  QtCanvas canvas(painter, font());
  m_list.Paint(canvas, FromQRect(event->rect()));
}

void CHTMLListCtrl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  m_list.Resize({viewport()->width(), viewport()->height()});
  Sync();
}

void CHTMLListCtrl::keyPressEvent(QKeyEvent* event) {
  // The dialog takes Enter and Escape for its buttons before the list hears of them.
  const WORD key = VirtualKeyOf(*event);
  // An ignored key event goes on to the parent widget, which is how the dialog gets these keys.
  if (key == 0 || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  if (!m_list.KeyDown(key)) {
    event->ignore();
    return;
  }
  event->accept();
  Sync();
}

void CHTMLListCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);
    m_list.LButtonDown({event->position().toPoint().x(), event->position().toPoint().y()});
    Sync();
  } else if (event->button() == Qt::RightButton) {
    m_list.RButtonDown();
  }
  event->accept();
}

// Qt sends a double click in place of the second press, so without this every second of two quick
// clicks would be lost.
void CHTMLListCtrl::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

// The press did the work; the release is the list's too, not its parent's.
void CHTMLListCtrl::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void CHTMLListCtrl::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // A purely horizontal wheel movement has no vertical part and is left to the parent.
  if (delta == 0) {
    event->ignore();
    return;
  }
  m_list.MouseWheel(delta);
  Sync();
  event->accept();
}

void CHTMLListCtrl::focusInEvent(QFocusEvent* event) {
  m_list.SetFocus(true);
  viewport()->update();
  QAbstractScrollArea::focusInEvent(event);
}

void CHTMLListCtrl::focusOutEvent(QFocusEvent* event) {
  m_list.SetFocus(false);
  viewport()->update();
  QAbstractScrollArea::focusOutEvent(event);
}

void CHTMLListCtrl::scrollContentsBy(int, int) { viewport()->update(); }

void CHTMLListCtrl::OnScrollAction(int action) {
  QScrollBar& bar = *verticalScrollBar();
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: m_list.VScroll(HtmlListScroll::LineDown); break;
    case QAbstractSlider::SliderSingleStepSub: m_list.VScroll(HtmlListScroll::LineUp); break;
    case QAbstractSlider::SliderPageStepAdd: m_list.VScroll(HtmlListScroll::PageDown); break;
    case QAbstractSlider::SliderPageStepSub: m_list.VScroll(HtmlListScroll::PageUp); break;
    case QAbstractSlider::SliderMove: m_list.VScroll(HtmlListScroll::ThumbTrack, bar.sliderPosition()); break;
    // The remaining actions, such as going to the minimum or maximum, have already put the slider
    // position at their target.
    default: m_list.VScroll(HtmlListScroll::ThumbPosition, bar.sliderPosition()); break;
  }
  // The bar's own step is replaced by the list's; the bar takes this position as its value next.
  bar.setSliderPosition(m_list.ScrollPos());
}

void CHTMLListCtrl::OnScrollValue(int value) {
  // After OnScrollAction the bar reports the position the list already has; that must not scroll
  // the list a second time.
  if (value == m_list.ScrollPos()) return;
  m_list.VScroll(HtmlListScroll::ThumbPosition, value);
  viewport()->update();
}

void CHTMLListCtrl::Sync() {
  QScrollBar& bar = *verticalScrollBar();
  // With its signals blocked the bar neither calls OnScrollValue halfway through the update nor
  // leads to scrollContentsBy, hence the explicit repaint at the end.
  const QSignalBlocker block(bar);
  // The range comes before the value, as the bar clamps values to its range: position 300 would
  // become 100 under an old maximum of 100.
  bar.setRange(0, m_list.ScrollMax());
  bar.setPageStep(std::max(1, m_list.ClientSize().height));
  bar.setSingleStep(50);
  bar.setValue(m_list.ScrollPos());
  viewport()->update();
}

}  // namespace zv::ui
