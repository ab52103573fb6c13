// IRP_MJ_FLUSH_BUFFERS: the open file's data and status reach the disk (fsync).
#include <unistd.h>

#include <cerrno>

#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

NTSTATUS FlushBuffers(Volume& volume, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  const NTSTATUS check = CheckFileRequest(volume, file);
  if (!NT_SUCCESS(check)) return CompleteRequest(irp, check);
  return CompleteRequest(irp, ::fsync(CcbOf(file)->Fd) == 0 ? STATUS_SUCCESS : StatusFromErrno(errno));
}

}  // namespace zvnt::hostfs
