// The timed start's modal window.
#pragma once

#include <memory>

#include "speedcheck/launch/timed_launch_dialog.h"

class QWidget;

namespace zv::measure {

std::unique_ptr<TimedLaunchDialog> MakeTimedLaunchDialog(QWidget* parent);

}  // namespace zv::measure
