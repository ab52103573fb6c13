// The registry functions the programs use, over the hives of registry_hive_files.h. HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER are the two roots; an opened key is a handle of the process's handle table.
//
// The functions return their Win32 error and leave the thread's last error alone. Names of keys and values
// compare without regard to case. A key handle carries the rights it was opened with: reading values needs
// KEY_QUERY_VALUE, changing them KEY_SET_VALUE; asking for a right that changes the hive (KEY_SET_VALUE,
// KEY_CREATE_SUB_KEY, DELETE, ...) on a hive the process may not write gives ERROR_ACCESS_DENIED.
//
// Strings: RegQueryValueExW returns the stored bytes as they are and reports their size; when a string
// value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) was stored without a terminating NUL and the caller's buffer
// has room for two more bytes, a NUL is written after the data (not counted in the size), so a caller that
// leaves room for a terminator never receives an unterminated string.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/access_mask.h"
#include "platform/win32/error_codes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = ACCESS_MASK;
using LSTATUS = LONG;

// The predefined roots carry the sign-extended values they have on Windows; they are never handles of
// the handle table (those are multiples of 4).
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(LONG(0x80000001)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(LONG(0x80000002)));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY);
constexpr REGSAM KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                   KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                  ~SYNCHRONIZE;
static_assert(KEY_READ == 0x20019 && KEY_WRITE == 0x20006 && KEY_ALL_ACCESS == 0xF003F);
static_assert((KEY_READ | KEY_WRITE) == 0x2001F);

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;

// subKey may be null or empty: a new handle to the key itself.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Creates every missing key of the path. Only non-volatile keys; class and security attributes are not
// kept. disposition, when given, receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
// Closing a predefined root succeeds and does nothing.
LSTATUS RegCloseKey(HKEY key);
// Null data with a size pointer: the size alone. A buffer too small: ERROR_MORE_DATA with the size needed.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED otherwise), with its values. Handles still open
// on it then get ERROR_KEY_DELETED.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// The name of the index-th sub-key (needs KEY_ENUMERATE_SUB_KEYS); nameSize is in characters, with room for
// the terminator, and receives the length without it. ERROR_NO_MORE_ITEMS past the last sub-key, ERROR_MORE_DATA
// when the buffer is too small. Class and last-write time are not kept: they come back empty.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classSize, FILETIME* lastWriteTime);

// Opens the sub-key for reading, reads one value and closes it again. REG_EXPAND_SZ data is returned as
// stored, without expansion.
LSTATUS SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD* type, void* data, DWORD* dataSize);
