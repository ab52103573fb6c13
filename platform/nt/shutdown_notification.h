// The system's shutdown notification: a device registered for it gets one IRP_MJ_SHUTDOWN when the system
// stops, in the order of registration.
#pragma once

#include "platform/nt/device_object.h"

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device);
void IoUnregisterShutdownNotification(PDEVICE_OBJECT device);

namespace zvnt {

// The system stops: every registered device gets its shutdown request, each waited for, and is unregistered.
// PASSIVE_LEVEL only.
void SendShutdownRequests();

}  // namespace zvnt
