// The one place where NTSTATUS values from the driver become Win32 error codes.
#pragma once

#include "platform/base/win_types.h"
#include "platform/base/ntstatus.h"

// ERROR_MR_MID_NOT_FOUND for a status the table does not know.
DWORD RtlNtStatusToDosError(NTSTATUS status);
