// What the daemon runs as the driver's entry point until the driver has its own: the trace channel, the
// lookaside lists and the driver-wide object with its filters on every disk file system and every volume they
// mount. There is no control device, so control requests find no device.
#pragma once

#include "platform/nt/device_object.h"

namespace zv {

NTSTATUS StandInDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace zv
