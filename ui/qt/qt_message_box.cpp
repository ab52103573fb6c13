/*
 * Turns a toolkit-neutral message request into a modal QMessageBox and its result back into a
 * neutral answer. Icon and buttons are mapped on the way in, the clicked button on the way out.
 */
#include "ui/qt/qt_message_box.h"

#include "ui/qt/qt_text.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace zv::ui {

namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
  }
  // None ends here, and so would a value outside the enumeration.
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::Ok: break;
  }
  return QMessageBox::Ok;
}

// The answer that commits the user to least: Cancel where the box offers it, otherwise No, and Ok
// when that is the only button.
MessageAnswer EscapeAnswer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel:
    case MessageButtons::YesNoCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo: return MessageAnswer::No;
    case MessageButtons::Ok: break;
  }
  return MessageAnswer::Ok;
}

}  // namespace

QtMessageBox::QtMessageBox(QWidget* owner) : m_owner(owner) {}

MessageAnswer QtMessageBox::ShowMessage(const MessageRequest& request) {
  QMessageBox box(ToQtIcon(request.icon), ToQString(request.caption), ToQString(request.text),
                  ToQtButtons(request.buttons), m_owner);
  // The texts are the string table's plain text: '<' and '&' show as they are.
  box.setTextFormat(Qt::PlainText);
  // Blocks in a nested event loop until the box closes, so other events of this thread may run
  // before the answer is known.
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    // Reached when closing the box yields none of the four buttons above.
    default: return EscapeAnswer(request.buttons);
  }
}

}  // namespace zv::ui
