// Reads, writes and information requests on an open file handle: the I/O manager builds the packet, sends it
// to the top of the file's stack and, for a file opened for synchronous I/O, waits for it and keeps the file
// position. Transfers on a file opened for asynchronous I/O may return STATUS_PENDING: on completion the
// status block is written, the file object's Event is set and the APC routine, if any, runs in the thread that
// completed the request. Event handles are not modelled (pass nullptr). Buffers travel as the packet's
// UserBuffer (transfers) or SystemBuffer (information records).
#pragma once

#include "platform/nt/file_information.h"
#include "platform/nt/irp.h"

using PIO_APC_ROUTINE = void (*)(PVOID apcContext, PIO_STATUS_BLOCK iosb, ULONG reserved);

// A byte offset of nullptr or FILE_USE_FILE_POINTER_POSITION uses the position of a synchronous file. A read of
// a cached file is first offered to the fast-I/O read of the driver at the top of the file's stack; the packet
// is built only when that declines.
NTSTATUS ZwReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext, PIO_STATUS_BLOCK iosb,
                    PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key);
NTSTATUS ZwWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext, PIO_STATUS_BLOCK iosb,
                     PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key);

// Information requests complete before the call returns, on any file.
NTSTATUS ZwQueryInformationFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                                FILE_INFORMATION_CLASS informationClass);
NTSTATUS ZwSetInformationFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                              FILE_INFORMATION_CLASS informationClass);
NTSTATUS ZwQueryVolumeInformationFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                                      FS_INFORMATION_CLASS informationClass);

// IRP_MN_QUERY_DIRECTORY on an open directory; complete before the call returns. Entries that match
// `fileName` (a pattern with * and ?; nullptr for all) from where the last query stopped, or from the first
// with `restartScan`. STATUS_NO_MORE_FILES when none is left, STATUS_NO_SUCH_FILE when none matched at all.
NTSTATUS ZwQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                              PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                              FILE_INFORMATION_CLASS informationClass, BOOLEAN returnSingleEntry,
                              PUNICODE_STRING fileName, BOOLEAN restartScan);
// IRP_MJ_FLUSH_BUFFERS: the file's written data reaches the media.
NTSTATUS ZwFlushBuffersFile(HANDLE file, PIO_STATUS_BLOCK iosb);
namespace zvnt {
// What the I/O manager tries first for a buffered read: the fast-I/O read of the driver at the top of the stack
// of `file`, when the file is cached (synchronous, buffered, a file system's stream; never a volume open). True
// when the entry served the read (*iosb filled); false when the file is not cached, the driver has no such
// entry, or the entry declined, and the caller then sends a packet.
bool TryFastIoRead(PFILE_OBJECT file, LONGLONG offset, ULONG length, PVOID buffer, ULONG key, PIO_STATUS_BLOCK iosb);
}  // namespace zvnt

// The memory manager's read of a page-cache miss: IRP_MJ_READ with IRP_PAGING_IO | IRP_NOCACHE into the
// pages of `mdl`, on the file object of an open; never offered to fast I/O. In the model it completes before it
// returns; `event` is set and *iosb written as well.
NTSTATUS IoPageRead(PFILE_OBJECT file, PMDL mdl, PLARGE_INTEGER offset, PKEVENT event, PIO_STATUS_BLOCK iosb);
// IRP_MJ_SET_EA: sets the extended attributes of a chain of FILE_FULL_EA_INFORMATION records (ea_information.h).
NTSTATUS ZwSetEaFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID buffer, ULONG length);

namespace zvnt {
// IRP_MJ_LOCK_CONTROL on an open file: IRP_MN_LOCK of `length` bytes at `offset` for the owner (handle, key),
// with the SL_ flags of the lock; complete before the call returns.
NTSTATUS LockFileRange(HANDLE file, PIO_STATUS_BLOCK iosb, LONGLONG offset, LONGLONG length, ULONG key, UCHAR flags);
// IRP_MN_UNLOCK_SINGLE of exactly that range and owner; SL_ADVISORY_LOCK is the only flag it looks at.
NTSTATUS UnlockFileRange(HANDLE file, PIO_STATUS_BLOCK iosb, LONGLONG offset, LONGLONG length, ULONG key, UCHAR flags);
// IRP_MJ_FILE_SYSTEM_CONTROL (IRP_MN_USER_FS_REQUEST) of a buffered control: its input is the first
// `inputLength` bytes of `buffer`, and it answers in `buffer`; complete before the call returns.
NTSTATUS FsControlFile(HANDLE file, PIO_STATUS_BLOCK iosb, ULONG code, PVOID buffer, ULONG outputLength,
                       ULONG inputLength = 0);
}  // namespace zvnt
