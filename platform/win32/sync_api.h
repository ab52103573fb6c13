// Events, mutexes and waits. Named objects are shared by every process of the same ZENVARO_ROOT: "Global\"
// names machine-wide, other names within the login session (object_name.h); who may open them follows the
// creator's security attributes and the name (object_access.h). An object lives while any process holds a
// handle to it. A mutex whose owning thread or process ends without releasing it is abandoned: the next
// waiter gets it with WAIT_ABANDONED_0 + i. Access masks and inheritance are not enforced: a handle may do
// what the object's file mode lets its process do.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/access_mask.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/security_api.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// Create* open an existing object of the name instead, ignoring the other arguments, and then report
// ERROR_ALREADY_EXISTS; a name taken by an object of another kind fails with ERROR_INVALID_HANDLE.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Waits on events and mutexes. Wait-any takes the lowest signalled index; wait-all takes every object at
// once or none.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
