// Reading INI files ("profiles"): UTF-16LE files with their byte-order mark, otherwise UTF-8 (with or
// without one). Sections and keys match without regard to case, the first of equal names wins, blanks
// around keys and values are dropped and a value in matching quotes loses them; lines starting with ';' are
// comments. The files are only read here.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"

// Copies the value, or the default when the file, section or key is missing, with at most size - 1
// characters and a terminator; returns the characters copied. Listing names (a null section or key) is not
// supported: the call then fails with ERROR_INVALID_PARAMETER and copies nothing.
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName);

// The value as an integer: decimal or, after "0x", hexadecimal, with an optional leading minus; the digits
// up to the first other character count, and a value without digits is 0. The default when the file,
// section or key is missing.
UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName);
