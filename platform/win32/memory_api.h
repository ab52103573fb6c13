// VirtualAlloc/VirtualFree: page-aligned, zero-filled memory as unbuffered I/O needs it.
#pragma once

#include "platform/base/win_types.h"

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

// Only whole new regions are supported (address null, MEM_COMMIT with or without MEM_RESERVE).
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Only MEM_RELEASE of a whole region with size 0.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
