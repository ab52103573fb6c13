// What the daemon runs as the driver's entry point until the driver has its own: the driver loads but stays
// inactive. It names its settings key and opens its trace channel; its filters need the driver-wide objects
// that only its own start-up makes, so it attaches none, and without a control device control requests find
// no device. The views then reach hostfs directly.
#pragma once

#include "platform/nt/device_object.h"

namespace zv {

NTSTATUS StandInDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace zv
