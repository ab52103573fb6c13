// The timed start's modal window.
#pragma once

#include <memory>

#include "speedcheck/launch/timed_launch_dialog.h"

class QWidget;

namespace zv::measure {

std::unique_ptr<TimedLaunchDialog> MakeTimedLaunchDialog(QWidget* parent);

class LaunchMachine;
class LaunchClock;
// The window on a machine and clock of the caller's (tests); both outlive the dialog.
std::unique_ptr<TimedLaunchDialog> MakeTimedLaunchDialog(QWidget* parent, LaunchMachine& machine, LaunchClock& clock);

}  // namespace zv::measure
