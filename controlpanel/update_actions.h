// Carrying out the actions of an update reply on the window's thread: questions and messages in boxes owned
// by the main window, pages opened in the browser, and the versions already handled remembered for the
// current user (LastAUVersion, LastAURL), so that an automatic check shows each version once.
#pragma once

#include "controlpanel/update_reply.h"
#include "ui/message_box.h"

#include <functional>
#include <string>
#include <vector>

namespace zv {

struct UpdateActionPorts {
  ui::MessageBoxPort& Messages;
  std::function<std::u16string(unsigned id)> LoadString;
};

// True when at least one action was carried out (a question counts whatever the answer).
bool RunUpdateActions(const std::vector<UpdateAction>& actions, bool fromMenu, const UpdateActionPorts& ports);

// Opens an http or https address in the browser, as one argument; any other address is not opened.
void OpenUpdateAddress(const std::u16string& address);

}  // namespace zv
