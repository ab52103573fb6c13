/*
 * Shows real message boxes and checks both what they display and which answer comes back.
 * ShowAndAnswer arms a callback for the next modal window, then calls ShowMessage, which blocks
 * while the callback copies the box's properties into a Seen and presses a button or Escape. The
 * tests compare that copy and the returned answer with the request.
 */
#include "ui/qt/qt_message_box.h"

#include "ui/testsupport/qt/modal.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using zv::ui::MessageAnswer;
using zv::ui::MessageButtons;
using zv::ui::MessageIcon;

// Copy of what the box displayed, taken while it is open, so that it can be checked after
// ShowMessage has returned.
struct Seen {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Shows the request and answers the box with `press` (a button, or Escape when NoButton), recording the box.
MessageAnswer ShowAndAnswer(const zv::ui::MessageRequest& request, QMessageBox::StandardButton press, Seen& seen) {
  // Capturing by reference works here because the callback runs during ShowMessage below, while
  // this function's locals and arguments still exist.
  zvtest::AnswerNextModal([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
    // NoButton matches no button on the box, which leaves it free to stand for the Escape key.
    if (press == QMessageBox::NoButton) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      // The button must be among those the request shows, since button() returns null for one the
      // box lacks.
      box->button(press)->click();
    }
  });
  zv::ui::QtMessageBox port(nullptr);
  return port.ShowMessage(request);
}

TEST(QtMessageBox, ShowsTheTextCaptionIconAndButtonsAsPlainText) {
  Seen seen;
  // The tags, the ampersand and the line break must reach the box exactly as given, neither
  // escaped nor stripped.
  const zv::ui::MessageRequest request{u"Driver is not loaded <b>&</b>\nsecond line", zv::ui::kControlPanelCaption,
                                       MessageIcon::Error, MessageButtons::Ok};
  EXPECT_EQ(ShowAndAnswer(request, QMessageBox::Ok, seen), MessageAnswer::Ok);
  EXPECT_EQ(seen.caption, "Zenvaro : Control Panel");
  EXPECT_EQ(seen.text, "Driver is not loaded <b>&</b>\nsecond line");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Escape picks the mildest answer the buttons offer: YesNoCancel and OkCancel give Cancel, YesNo
// has no Cancel and gives No, and Ok alone gives Ok. Rows that press a real button check that its
// own answer comes back even where Escape would give another, as with No in a YesNoCancel box.
TEST(QtMessageBox, AnswersWithTheButtonPressedAndEscapeAnswersCancelElseNoElseOk) {
  struct Case {
    MessageButtons buttons;
    MessageIcon icon;
    QMessageBox::StandardButtons shown;
    QMessageBox::Icon shownIcon;
    QMessageBox::StandardButton press;  // NoButton: Escape
    MessageAnswer expected;
  } cases[] = {
      {MessageButtons::YesNo, MessageIcon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
       QMessageBox::Yes, MessageAnswer::Yes},
      {MessageButtons::YesNo, MessageIcon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
       QMessageBox::No, MessageAnswer::No},
      {MessageButtons::YesNo, MessageIcon::Information, QMessageBox::Yes | QMessageBox::No, QMessageBox::Information,
       QMessageBox::NoButton, MessageAnswer::No},
      {MessageButtons::OkCancel, MessageIcon::Warning, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
       QMessageBox::Cancel, MessageAnswer::Cancel},
      {MessageButtons::OkCancel, MessageIcon::Warning, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
       QMessageBox::NoButton, MessageAnswer::Cancel},
      {MessageButtons::YesNoCancel, MessageIcon::None, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::NoIcon, QMessageBox::NoButton, MessageAnswer::Cancel},
      {MessageButtons::YesNoCancel, MessageIcon::None, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::NoIcon, QMessageBox::No, MessageAnswer::No},
      {MessageButtons::Ok, MessageIcon::Information, QMessageBox::Ok, QMessageBox::Information,
       QMessageBox::NoButton, MessageAnswer::Ok},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that a callback that fails early cannot leave the previous box's
    // values to be compared.
    Seen seen;
    const MessageAnswer answer =
        ShowAndAnswer({u"Do you want to build the cache file on this device now?", zv::ui::kConfigurationCaption,
                       c.icon, c.buttons},
                      c.press, seen);
    EXPECT_EQ(answer, c.expected) << static_cast<int>(c.buttons) << " pressing " << c.press;
    EXPECT_EQ(seen.buttons, c.shown);
    EXPECT_EQ(seen.icon, c.shownIcon);
    EXPECT_EQ(seen.caption, "Zenvaro");
  }
}

}  // namespace
