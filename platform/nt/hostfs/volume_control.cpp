// IRP_MJ_FILE_SYSTEM_CONTROL on a volume: FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME and FSCTL_DISMOUNT_VOLUME,
// each through an open of the volume itself. A lock is granted only while no other handle of the volume is open
// and keeps new opens out until its handle unlocks or goes. A dismount starts a new generation of the volume:
// the open files are left stale, failing every request but cleanup and close with STATUS_VOLUME_DISMOUNTED, and
// later opens find the files afresh. The reparse-point controls act on an open file instead.
#include "platform/nt/hostfs/dispatch.h"

namespace zvnt::hostfs {

namespace {

NTSTATUS LockVolume(Volume& volume, PFILE_OBJECT file) {
  if (LocksOutOpens(volume)) return STATUS_ACCESS_DENIED;
  if (volume.Handles > 1) return STATUS_ACCESS_DENIED;  // someone else has the volume open
  volume.LockedBy = file;
  return STATUS_SUCCESS;
}

NTSTATUS UnlockVolume(Volume& volume, PFILE_OBJECT file) {
  if (volume.LockedBy != file) return STATUS_NOT_LOCKED;
  volume.LockedBy = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS DismountVolume(Volume& volume) {
  // The stale files keep their FCBs until they close; a later open of the same file makes a new one.
  for (auto& [key, fcb] : volume.Files) fcb->InTable = false;
  volume.Files.clear();
  // Stale volume opens no longer count against the sharing of new ones.
  volume.VolumeFcb.Share = SHARE_ACCESS{};
  volume.Handles = 0;
  volume.Generation.fetch_add(1);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS FileSystemControl(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  if (stack->MinorFunction != IRP_MN_USER_FS_REQUEST && stack->MinorFunction != IRP_MN_KERNEL_CALL) {
    return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  const ULONG code = stack->Parameters.FileSystemControl.FsControlCode;
  if (code == FSCTL_GET_REPARSE_POINT || code == FSCTL_SET_REPARSE_POINT) {
    NTSTATUS status = CheckFileRequest(volume, file);
    if (NT_SUCCESS(status) && IsStale(volume, file)) status = STATUS_VOLUME_DISMOUNTED;
    if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
    return code == FSCTL_GET_REPARSE_POINT ? LinkTarget(irp) : SetLinkTarget(volume, irp);
  }
  if (code != FSCTL_LOCK_VOLUME && code != FSCTL_UNLOCK_VOLUME && code != FSCTL_DISMOUNT_VOLUME) {
    return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  if (file == nullptr || FcbOf(file) != &volume.VolumeFcb || CcbOf(file) == nullptr) {
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> g(volume.Lock);
    if (code == FSCTL_UNLOCK_VOLUME) {
      status = UnlockVolume(volume, file);  // the holder may unlock what it dismounted
    } else if (IsStale(volume, file)) {
      status = STATUS_VOLUME_DISMOUNTED;
    } else {
      status = code == FSCTL_LOCK_VOLUME ? LockVolume(volume, file) : DismountVolume(volume);
    }
  }
  return CompleteRequest(irp, status);
}

}  // namespace zvnt::hostfs
