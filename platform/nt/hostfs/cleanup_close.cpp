// IRP_MJ_CLEANUP (the last handle of an open is gone: its share access ends, a pending delete happens when no
// open of the file is left) and IRP_MJ_CLOSE (the file object is gone: its descriptor closes, and the FCB with
// the filter contexts on it goes with the file's last file object).
#include <fcntl.h>
#include <unistd.h>

#include "platform/nt/hostfs/beneath.h"
#include "platform/nt/hostfs/dispatch.h"

namespace zvnt::hostfs {

NTSTATUS Cleanup(Volume& volume, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  Fcb* fcb = FcbOf(file);
  Ccb* ccb = CcbOf(file);
  if (fcb == nullptr || ccb == nullptr) return CompleteRequest(irp, STATUS_SUCCESS);
  std::lock_guard<std::mutex> g(volume.Lock);
  ReleaseLocksOf(volume, file);
  if (IsStale(volume, file)) {
    ccb->ShareCounted = false;  // a dismount took its sharing and its handle off the volume
  } else {
    --volume.Handles;
  }
  if (ccb->ShareCounted) IoRemoveShareAccess(file, &fcb->Share);
  ccb->ShareCounted = false;
  if (ccb->DeleteOnClose) fcb->DeletePending = true;
  --fcb->Handles;
  if (fcb->Handles == 0 && fcb->DeletePending && fcb->InTable) {
    // Without media the change cannot reach the volume.
    if (volume.Backing.MediaPresent) {
      ParentBeneath parent(volume.Backing.RootFd, fcb->Path);
      if (parent.Fd() >= 0) ::unlinkat(parent.Fd(), parent.Leaf().c_str(), fcb->Directory ? AT_REMOVEDIR : 0);
    }
    ForgetFcb(volume, *fcb);
  }
  file->Flags |= FO_CLEANUP_COMPLETE;
  return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS Close(Volume& volume, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  Fcb* fcb = FcbOf(file);
  Ccb* ccb = CcbOf(file);
  if (fcb == nullptr || ccb == nullptr) return CompleteRequest(irp, STATUS_SUCCESS);
  bool last = false;
  {
    std::lock_guard<std::mutex> g(volume.Lock);
    if (ccb->Fd >= 0) ::close(ccb->Fd);
    delete ccb;
    file->FsContext2 = nullptr;
    --volume.OpenFiles;
    last = --fcb->References == 0 && fcb != &volume.VolumeFcb;
    if (last) ForgetFcb(volume, *fcb);
  }
  if (last) {
    // The filters' free routines run outside the volume's lock.
    FsRtlTeardownPerStreamContexts(fcb);
    delete fcb;
  }
  file->FsContext = nullptr;
  return CompleteRequest(irp, STATUS_SUCCESS);
}

}  // namespace zvnt::hostfs
