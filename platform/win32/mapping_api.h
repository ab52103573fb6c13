// File mappings backed by the page file (shared memory), named or not; see sync_api.h for names and lifetime.
// A view keeps its mapping alive after the mapping's handle is closed.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/memory_api.h"
#include "platform/win32/security_api.h"

constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Only file = INVALID_HANDLE_VALUE with PAGE_READWRITE and a size above 0.
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Offsets are multiples of 64 KiB; 0 bytes maps up to the end of the mapping.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);
