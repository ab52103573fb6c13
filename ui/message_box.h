// The message boxes a presenter shows: text, caption, icon and buttons in, the user's answer out.
#pragma once

#include <string>

namespace zv::ui {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
// Closing the box without a button answers as Escape would: Cancel, else No, else Ok.
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageRequest {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
};

// Captions of the messages: the control panel's, and the warnings and questions of its configuration windows.
inline constexpr char16_t kControlPanelCaption[] = u"Zenvaro : Control Panel";
inline constexpr char16_t kConfigurationCaption[] = u"Zenvaro";

class MessageBoxPort {
 public:
  virtual ~MessageBoxPort() = default;

  // Shows the box modally, owned by the port's window, and returns when the user has answered.
  virtual MessageAnswer ShowMessage(const MessageRequest& request) = 0;
};

}  // namespace zv::ui
