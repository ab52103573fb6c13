#include "platform/nt/hostfs/lx_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/nt/ea_information.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

NTSTATUS ApplyLxAttributes(int fd, const void* eaBuffer, ULONG eaLength) {
  if (eaBuffer == nullptr || eaLength == 0) return STATUS_SUCCESS;
  const auto uid = zvnt::FindUlongEa(eaBuffer, eaLength, kLxUidEa);
  const auto gid = zvnt::FindUlongEa(eaBuffer, eaLength, kLxGidEa);
  const auto mode = zvnt::FindUlongEa(eaBuffer, eaLength, kLxModeEa);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return StatusFromErrno(errno);
  const uid_t owner = uid ? static_cast<uid_t>(*uid) : st.st_uid;
  const gid_t group = gid ? static_cast<gid_t>(*gid) : st.st_gid;
  // By the fd itself: a symbolic link is open only as a path (O_PATH), which fchown refuses.
  if ((owner != st.st_uid || group != st.st_gid) && ::fchownat(fd, "", owner, group, AT_EMPTY_PATH) != 0)
    return StatusFromErrno(errno);
  // After the owner: a change of owner clears the set-id bits.
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode & 07777)) != 0) return StatusFromErrno(errno);
  return STATUS_SUCCESS;
}

// IRP_MJ_SET_EA: of the extended attributes, the "$LX" owner, group and mode are kept (as the file's own).
NTSTATUS SetEa(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  const NTSTATUS check = CheckFileRequest(volume, file);
  if (!NT_SUCCESS(check)) return CompleteRequest(irp, check);
  if (!(CcbOf(file)->Access & FILE_WRITE_EA)) return CompleteRequest(irp, STATUS_ACCESS_DENIED);
  return CompleteRequest(irp, ApplyLxAttributes(CcbOf(file)->Fd, irp->AssociatedIrp.SystemBuffer, stack->Parameters.SetEa.Length));
}

}  // namespace zvnt::hostfs
