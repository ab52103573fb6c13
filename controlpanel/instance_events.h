// The events through which starts of the control panel talk to the instance that runs. All are session-local,
// automatic-reset and made not signalled.
#pragma once

#include "platform/win32/handle_table.h"

namespace zv {

// Held by the instance that shows the main window; a later start signals it.
inline constexpr const char16_t* kSingleInstanceEvent = u"Zenvaro Single Instance";
// Exists while a "-quit" start waits; the running instance signals it to confirm that it ends.
inline constexpr const char16_t* kCloseInstanceEvent = u"Zenvaro Close Instance";
// Held by a "-checkreboot" process: while it exists every normal start shows the reboot prompt instead.
inline constexpr const char16_t* kCheckRebootEvent = u"Zenvaro checkreboot";
// Exists while a reboot prompt is open, so a second one is not shown.
inline constexpr const char16_t* kRebootPromptOpenEvent = u"Zenvaro checkreboot dialogopen";

// The control panel's event of that name, or null when none exists.
HANDLE OpenInstanceEvent(const char16_t* name);
// A new event of that name, or an existing one.
HANDLE CreateInstanceEvent(const char16_t* name);

enum class InstanceRequest { ShowWindow, Quit };

// What a later start asked of the running instance when it signalled kSingleInstanceEvent: a "-quit" start is
// told that the instance ends (the main window then ends its loop with 0); any other start wants the window shown.
InstanceRequest AnswerInstanceSignal();

}  // namespace zv
