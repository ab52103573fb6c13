// Passing a power request down a device stack goes through the power manager.
#pragma once

#include "platform/nt/io_manager.h"

// The model has no power state to track: the request goes down like any other.
inline NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }
