// The system's shutdown notification: a device registered for it gets one IRP_MJ_SHUTDOWN when the system
// stops, in the order of registration.
#pragma once

#include "platform/nt/device_object.h"

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device);
void IoUnregisterShutdownNotification(PDEVICE_OBJECT device);

namespace zvnt {

inline constexpr ULONG SHUTDOWN_REQUEST_TIMEOUT_MS = 10'000;

// The system stops: every registered device gets its shutdown request, each waited for at most `timeoutMs`, and
// is unregistered. Returns how many did not complete in time (each keeps its device referenced until it does).
// PASSIVE_LEVEL only.
ULONG SendShutdownRequests(ULONG timeoutMs = SHUTDOWN_REQUEST_TIMEOUT_MS);

}  // namespace zvnt
