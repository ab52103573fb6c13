// Hands the process watch's events to the kernel model's process notifications.
#pragma once

#include "platform/host/process_event.h"

namespace zv {

// At PASSIVE_LEVEL, like the watch's thread. A registered routine cannot refuse a process that runs already,
// so a refusal is ignored.
void ReportToKernelModel(const ProcessEvent& event);

}  // namespace zv
