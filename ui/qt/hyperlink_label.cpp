/*
 * Makes a label look like a link and reports the mouse to a Hyperlink, which holds the topic and
 * the opener. Each event reaches the link first and then QLabel's own handling.
 */
#include "ui/qt/hyperlink_label.h"

#include "ui/qt/qt_geometry.h"

#include <QMouseEvent>
#include <QPalette>

namespace zv::ui {

namespace {

MouseButton ButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    // Any button besides left and right, such as back or forward, counts as the middle one.
    default: return MouseButton::Middle;
  }
}

}  // namespace

HyperlinkLabel::HyperlinkLabel(const QString& text, std::u16string topic, HelpOpener& opener, QWidget* parent)
    : QLabel(text, parent), m_link(opener, std::move(topic)) {
  // A changed copy of the present palette, so that the other colours stay as they are.
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, ToQColor(Hyperlink::kTextColour));
  setPalette(palette);
  // Only the underline is set here: family, size and weight keep following the dialog's font.
  QFont underlined;
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

void HyperlinkLabel::enterEvent(QEnterEvent* event) {
  m_link.MouseEnter();
  QLabel::enterEvent(event);
}

void HyperlinkLabel::leaveEvent(QEvent* event) {
  m_link.MouseLeave();
  QLabel::leaveEvent(event);
}

void HyperlinkLabel::mousePressEvent(QMouseEvent* event) {
  m_link.MousePress(ButtonOf(event->button()));
  QLabel::mousePressEvent(event);
}

}  // namespace zv::ui
