// Sending the driver's own requests synchronously, and the device lookups the driver makes by name.
#pragma once

#include "platform/nt/io_manager.h"

// Sends a packet whose next stack location the caller has filled, and waits for it when it pends. The packet
// stays the caller's (to reuse or free). Returns the packet's status. PASSIVE or APC level.
NTSTATUS SendRequestSynchronous(PDEVICE_OBJECT device, PIRP irp);

// IRP_MJ_QUERY_INFORMATION of `file` into `buffer`. With `packet`, a packet kept there is reused when its stack is
// deep enough for `device`, else a new one is stored there for the caller to free; without, one is made and
// freed here. *returned (optional) receives the bytes written.
NTSTATUS QueryFileInformation(PDEVICE_OBJECT device, PFILE_OBJECT file, FILE_INFORMATION_CLASS infoClass,
                              PVOID buffer, ULONG length, PIRP* packet = nullptr, PULONG_PTR returned = nullptr);

// The named device and a referenced file object of its open; release with ObDereferenceObject(*file).
NTSTATUS GetDeviceObjectByName(PUNICODE_STRING name, ACCESS_MASK access, PFILE_OBJECT* file, PDEVICE_OBJECT* device);

// The same for a volume, opened sharing all and past share checks with `createOptions`, so that the volume
// filter never takes the open for one that wants the volume to itself.
NTSTATUS OpenVolumeSharingAll(PUNICODE_STRING name, ACCESS_MASK access, ULONG createOptions, PFILE_OBJECT* file,
                              PDEVICE_OBJECT* device);

// A device-control request, waited for when it pends. *returned (optional) receives the bytes returned.
NTSTATUS DeviceControlRequest(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                              ULONG outputLength, BOOLEAN internal, PULONG_PTR returned);

// IRP_MJ_QUERY_VOLUME_INFORMATION of the volume under `file` into `buffer`.
NTSTATUS QueryVolumeInformation(PDEVICE_OBJECT device, PFILE_OBJECT file, FS_INFORMATION_CLASS infoClass,
                                PVOID buffer, ULONG length);

// A non-cached read of `length` bytes at `offset` through `file` into `buffer`, waited for; the buffer is
// handed down as the device asks for it (locked pages for direct I/O). *transferred receives the bytes read.
NTSTATUS ReadSynchronous(PDEVICE_OBJECT device, PFILE_OBJECT file, PVOID buffer, ULONG length, LONGLONG offset,
                         PULONG_PTR transferred);
