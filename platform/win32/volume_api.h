// Free space and the file system of a volume, asked by its root ("X:\" or "\\?\GLOBALROOT\Device\...\").
#pragma once

#include "platform/base/win_types.h"

// Bytes free to the caller, all bytes and all free bytes of the volume that holds the path; any out pointer
// may be null.
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes);

// Only the file system name is given ("ext4", "vfat", ...: the kernel's name of the file system under the
// volume's directory, never the daemon's view over it); the other out pointers must be null.
BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           DWORD* volumeSerialNumber, DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                           LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize);
