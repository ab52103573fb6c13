// The Win32 file functions the programs use, on POSIX. Paths are Windows paths: "X:\dir\file" and
// "\\?\GLOBALROOT\Device\<name>\..." resolve through the volume map; absolute and relative POSIX paths are
// taken as they are, a backslash in them separating as on Windows; "\\.\ZENVAR" opens the driver's control
// device (see device_io.h). Unbuffered handles (FILE_FLAG_NO_BUFFERING) use O_DIRECT where the file system has
// it and refuse offsets, lengths and buffers that are not sector multiples with ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/base/cache_file_trust.h"
#include "platform/base/file_attribute_flags.h"
#include "platform/base/win_types.h"
#include "platform/win32/access_mask.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_table.h"

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;  // accepted; every transfer still completes in the call
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
// A symbolic link at the path, or on the way below a volume's root, is not followed: opening through one fails
// with ERROR_ACCESS_DENIED.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// What GetFileInformationByHandle reports. The file index is the inode, the volume serial number the low
// 32 bits of the device number; the creation time is the POSIX status-change time.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

struct SECURITY_ATTRIBUTES;
// Only the offset is used: ReadFile and WriteFile given one transfer at that offset and complete in the call, so
// several threads may transfer on one handle at once; the file position is left at the end of the transfer.
// Asynchronous completion is not supported: hEvent is never signalled (see GetOverlappedResult below).
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
// Transfers finish in the call, so nothing is ever in flight: GetOverlappedResult reports the last transfer
// that ReadFile made with this OVERLAPPED (a failed one as ERROR_IO_DEVICE), and CancelIoEx finds nothing to
// cancel (ERROR_NOT_FOUND).
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Works on a handle opened without access rights, too.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
// The file's data and size reach the device before it returns.
BOOL FlushFileBuffers(HANDLE file);
// INVALID_FILE_ATTRIBUTES with the error when the path cannot be looked at.
DWORD GetFileAttributesW(LPCWSTR fileName);
// Removes a file; a symbolic link at the path is removed itself, never what it names.
BOOL DeleteFileW(LPCWSTR fileName);
// Removes an empty folder; ERROR_DIR_NOT_EMPTY otherwise.
BOOL RemoveDirectoryW(LPCWSTR pathName);
BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters);
// Bytes free to the caller, total bytes and bytes free on the volume of a folder; each pointer may be null.
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes);

namespace zv::win32 {
// Whether an open handle really bypasses the page cache (O_DIRECT); for tests and diagnostics.
bool IsDirectHandle(HANDLE file);
// Owner, group and permission bits of an open file, or of what a path names itself (a link is not followed);
// false, with the last error, when they cannot be had.
bool GetFileOwnership(HANDLE file, FileOwnership* ownership);
bool GetPathOwnership(LPCWSTR path, FileOwnership* ownership);
// Hands an open file to root and the admin group (root's group without one) with CACHE_FILE_MODE, the form
// the driver and the service trust a cache file in; false, with the last error, when that cannot be done.
bool GiveToCacheFileOwners(HANDLE file);
}  // namespace zv::win32
