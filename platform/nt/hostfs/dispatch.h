// The request handlers of hostfs, one file each, and what they share.
#pragma once

#include <sys/stat.h>

#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/volume.h"
#include "platform/nt/irp.h"

namespace zvnt::hostfs {

// Completes the packet and returns its status.
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
// What an information request on the file gets before anything else: STATUS_NO_MEDIA_IN_DEVICE without media,
// STATUS_INVALID_PARAMETER on an open of the volume itself, else STATUS_SUCCESS.
NTSTATUS CheckFileRequest(Volume& volume, PFILE_OBJECT file);

// IRP_MN_MOUNT_VOLUME on the control device for the real device and its VPB. The caller holds the driver's
// lock, which a dismount holds too.
NTSTATUS MountDisk(PDEVICE_OBJECT controlDevice, PVPB vpb, PDEVICE_OBJECT real);
// The open holds its claim on a handle of the volume.
NTSTATUS Create(Volume& volume, PIRP irp, HandleClaim& claim);
NTSTATUS ReadWrite(Volume& volume, PIRP irp);
NTSTATUS QueryInformation(Volume& volume, PIRP irp);
NTSTATUS SetInformation(Volume& volume, PIRP irp);
NTSTATUS QueryVolumeInformation(Volume& volume, PIRP irp);
NTSTATUS DirectoryControl(Volume& volume, PIRP irp);
NTSTATUS FlushBuffers(Volume& volume, PIRP irp);
NTSTATUS SetEa(Volume& volume, PIRP irp);
NTSTATUS FileSystemControl(Volume& volume, PIRP irp);
// FSCTL_GET_REPARSE_POINT on an open of a symbolic link itself: its target. The open is a current one of a file.
NTSTATUS LinkTarget(PIRP irp);
// FSCTL_SET_REPARSE_POINT on the only open of an empty file: the file becomes a symbolic link. The open is a
// current one of a file.
NTSTATUS SetLinkTarget(Volume& volume, PIRP irp);
NTSTATUS LockControl(Volume& volume, PIRP irp);
NTSTATUS Pnp(Volume& volume, PIRP irp);

// FileStatLxInformation from the file's status and the open's access.
void StatLx(const struct statx& st, ACCESS_MASK access, FILE_STAT_LX_INFORMATION* info);
NTSTATUS Cleanup(Volume& volume, PIRP irp);
NTSTATUS Close(Volume& volume, PIRP irp);

}  // namespace zvnt::hostfs
