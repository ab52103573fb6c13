// IRP_MJ_PNP on a volume: a removal query is refused while files of the volume are open (the one who holds
// them vetoes the removal); the cancel, the removal and the surprise removal need nothing of the file system.
#include "platform/nt/hostfs/dispatch.h"

namespace zvnt::hostfs {

NTSTATUS Pnp(Volume& volume, PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_QUERY_REMOVE_DEVICE: {
      std::lock_guard<std::mutex> g(volume.Lock);
      return CompleteRequest(irp, volume.OpenFiles != 0 || volume.Handles != 0 ? STATUS_DEVICE_BUSY : STATUS_SUCCESS);
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL: return CompleteRequest(irp, STATUS_SUCCESS);
    default: return CompleteRequest(irp, irp->IoStatus.Status);  // not ours: left as it came
  }
}

}  // namespace zvnt::hostfs
