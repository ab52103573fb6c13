// The virtual-key code of a Qt key press, for the controls whose owners speak in virtual keys.
#pragma once

#include "platform/base/win_types.h"

class QKeyEvent;

namespace zv::ui {

// 0 for a key without a virtual-key code of its own.
WORD VirtualKeyOf(const QKeyEvent& event);

}  // namespace zv::ui
