// The user's choice about automatic update checks (Settings\Autoupdate of the current user): what the start-up,
// the 24-hour timer and the menu command "&Enable AutoUpdate" do with it.
#pragma once

#include "ui/message_box.h"

#include <functional>

namespace zv {

// At every creation of the main window: 1 checks; 3 asks (No turns checks off, Yes on and checks); 4 (never
// started) becomes 3, so the question comes at the next start; any other value does nothing. `messages` has
// no owner window.
void ApplyAutoupdateAtStart(ui::MessageBoxPort& messages, const std::function<void()>& startCheck);

// The 24-hour timer: checks when the value is 1.
void ApplyAutoupdateOnTimer(const std::function<void()>& startCheck);

// "&Enable AutoUpdate": 1 becomes 0, anything else 1. Returns the new check mark.
bool ToggleAutoupdate();

// The menu's check mark: the value (0 when unset) is 1.
bool AutoupdateMark();

}  // namespace zv
