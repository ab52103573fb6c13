// The fast-I/O detach entry: a file system deletes a device that a filter of the driver is attached to.
#pragma once

#include "platform/nt/device_object.h"

void FastIoDetachDevice(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
