// Opening files by name: the I/O manager's part of a create. The name is "\Device\<volume>\path" or reaches
// the device through a symbolic link ("\??\C:\path"), or is relative to the open file of RootDirectory. The
// volume is mounted on first use; the create goes to the top of the volume's stack, or, with a device hint,
// to that device of the stack, so that the filters above it do not see the open.
#pragma once

#include "platform/nt/file_information.h"
#include "platform/nt/irp.h"
#include "platform/nt/object_manager.h"

enum CREATE_FILE_TYPE { CreateFileTypeNone = 0, CreateFileTypeNamedPipe = 1, CreateFileTypeMailslot = 2 };

// Options of IoCreateFileSpecifyDeviceObjectHint. IO_FORCE_ACCESS_CHECK has the file system check access as the
// calling thread's requestor (zvnt::RequestorScope) rather than let the kernel's own open pass.
constexpr ULONG IO_FORCE_ACCESS_CHECK = 0x0001;
constexpr ULONG IO_NO_PARAMETER_CHECKING = 0x0100;
constexpr ULONG IO_IGNORE_SHARE_ACCESS_CHECK = 0x0800;

// A hint that is not in the volume's stack gives STATUS_INVALID_DEVICE_OBJECT_PARAMETER.
NTSTATUS IoCreateFileSpecifyDeviceObjectHint(PHANDLE handle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes,
                                             PIO_STATUS_BLOCK iosb, PLARGE_INTEGER allocationSize,
                                             ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                                             ULONG createOptions, PVOID eaBuffer, ULONG eaLength,
                                             CREATE_FILE_TYPE createFileType, PVOID internalParameters,
                                             ULONG options, PVOID deviceObject);

NTSTATUS ZwCreateFile(PHANDLE handle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK iosb,
                      PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                      ULONG createOptions, PVOID eaBuffer, ULONG eaLength);
