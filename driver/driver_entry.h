// The driver's entry point, called once when the driver is loaded, and the end of its host.
//
// Start-up has three outcomes. Not loaded: a required system routine is missing (STATUS_PROCEDURE_NOT_FOUND) or
// memory is short before anything is set up (STATUS_INSUFFICIENT_RESOURCES). Loaded but inactive
// (STATUS_SUCCESS, no filter, possibly no control device): memory is short later, the file-system notification
// cannot be registered, or the setting "SafeMode" under Parameters is not 0 (then nothing at all is done and no
// event is written, so that an administrator can start the system without caching). Running (STATUS_SUCCESS).
#pragma once

#include "platform/nt/device_object.h"

// `registryPath`: the driver's service key ("\Registry\Machine\System\CurrentControlSet\Services\Zenvar"); the
// settings live in its "Parameters" sub-key. PASSIVE_LEVEL.
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// The driver is never unloaded while the system runs; its host calls this when it ends, after the system's
// shutdown requests (zvnt::SendShutdownRequests), with file systems unregistered or no request in flight.
// Lets go of whatever start-up made, whatever its outcome. PASSIVE_LEVEL.
void DriverRelease(PDRIVER_OBJECT driver);
