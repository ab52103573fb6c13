// DeviceIoControl. The one device is the driver's control device "\\.\ZENVAR" (opened with CreateFileW),
// whose requests travel over the control socket; each completes before the call returns.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file_api.h"

// Failures: ERROR_INVALID_HANDLE, ERROR_INVALID_FUNCTION for a handle that is no device, the driver's
// status as a Win32 error, ERROR_SEM_TIMEOUT when the driver does not answer in time, ERROR_DEV_NOT_EXIST
// when it went away (the next call connects again). A warning status (STATUS_BUFFER_OVERFLOW) returns the
// bytes and fails with ERROR_MORE_DATA. Buffers are limited to 64 KiB each.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped);

namespace zv::win32 {
// How long a control request may wait for its reply; applies to connections made afterwards. For tests.
void SetControlDeviceTimeout(int milliseconds);
inline constexpr int DEFAULT_CONTROL_DEVICE_TIMEOUT_MS = 120000;
}  // namespace zv::win32
