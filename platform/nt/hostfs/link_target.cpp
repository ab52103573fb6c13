// FSCTL_GET_REPARSE_POINT: the target of a symbolic link opened as itself, as the link holds it.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

NTSTATUS LinkTarget(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  const int fd = CcbOf(file)->Fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return CompleteRequest(irp, StatusFromErrno(errno));
  if (!S_ISLNK(st.st_mode)) return CompleteRequest(irp, STATUS_NOT_A_REPARSE_POINT);
  char target[PATH_MAX];
  // The empty path makes readlinkat read the link that fd itself refers to, so no name is looked
  // up again. It appends no terminator; got is the only record of the target's length.
  const ssize_t got = ::readlinkat(fd, "", target, sizeof(target));
  if (got < 0) return CompleteRequest(irp, StatusFromErrno(errno));

  constexpr ULONG kHeader = offsetof(LX_SYMLINK_REPARSE_BUFFER, Target);
  const ULONG length = stack->Parameters.FileSystemControl.OutputBufferLength;
  auto* out = static_cast<LX_SYMLINK_REPARSE_BUFFER*>(irp->AssociatedIrp.SystemBuffer);
  const ULONG need = kHeader + static_cast<ULONG>(got);
  // All or nothing: a buffer that cannot hold the header and the whole target gets no partial
  // link.
  if (out == nullptr || length < need) return CompleteRequest(irp, STATUS_BUFFER_TOO_SMALL);
  out->ReparseTag = IO_REPARSE_TAG_LX_SYMLINK;
  // The data length leaves out the fields ahead of Version, so it is smaller than need, which goes
  // back as the byte count.
  out->ReparseDataLength = static_cast<USHORT>(need - offsetof(LX_SYMLINK_REPARSE_BUFFER, Version));
  out->Reserved = 0;
  out->Version = LX_SYMLINK_VERSION;
  std::memcpy(out->Target, target, static_cast<size_t>(got));
  return CompleteRequest(irp, STATUS_SUCCESS, need);
}

}  // namespace zvnt::hostfs
