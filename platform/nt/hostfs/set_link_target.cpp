// FSCTL_SET_REPARSE_POINT with a symbolic link's buffer, on the only open of an empty file: the file becomes a
// symbolic link that holds the target unchanged, under the same name, owner and group. The open then holds the
// link itself.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/nt/hostfs/beneath.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

namespace {

constexpr ULONG kHeader = offsetof(LX_SYMLINK_REPARSE_BUFFER, Target);

// The target the buffer holds; false when it is no symbolic link's buffer.
bool TargetOf(const void* buffer, ULONG length, std::string* target) {
  const auto* in = static_cast<const LX_SYMLINK_REPARSE_BUFFER*>(buffer);
  if (in == nullptr || length <= kHeader || length - kHeader >= PATH_MAX) return false;
  if (in->ReparseTag != IO_REPARSE_TAG_LX_SYMLINK || in->Version != LX_SYMLINK_VERSION) return false;
  if (in->ReparseDataLength != length - offsetof(LX_SYMLINK_REPARSE_BUFFER, Version)) return false;
  target->assign(in->Target, length - kHeader);
  return target->find('\0') == std::string::npos;
}

// The file's name now holds the link: the open and its FCB take it on. The volume's lock is held.
void TakeOnLink(Volume& volume, Fcb& fcb, Ccb& ccb, int linkFd, const struct stat& link) {
  ::close(ccb.Fd);
  ccb.Fd = linkFd;
  ForgetFcb(volume, fcb);
  fcb.Dev = link.st_dev;
  fcb.Ino = link.st_ino;
  fcb.FileSize.QuadPart = fcb.ValidDataLength.QuadPart = link.st_size;
  fcb.AllocationSize.QuadPart = static_cast<LONGLONG>(link.st_blocks) * 512;
  volume.Files[{link.st_dev, link.st_ino}] = &fcb;
  fcb.InTable = true;
}

}  // namespace

NTSTATUS SetLinkTarget(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  Fcb& fcb = *FcbOf(file);
  Ccb& ccb = *CcbOf(file);
  if (!(ccb.Access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) return CompleteRequest(irp, STATUS_ACCESS_DENIED);
  std::string target;
  if (!TargetOf(irp->AssociatedIrp.SystemBuffer, stack->Parameters.FileSystemControl.InputBufferLength, &target)) {
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  }

  std::lock_guard<std::mutex> g(volume.Lock);
  if (fcb.Unlinked || fcb.DeletePending) return CompleteRequest(irp, STATUS_FILE_DELETED);
  // The file's bytes have no place in a link, and other opens would be left holding a file with no name.
  struct stat st {};
  if (::fstat(ccb.Fd, &st) != 0) return CompleteRequest(irp, StatusFromErrno(errno));
  if (!S_ISREG(st.st_mode) || st.st_size != 0) return CompleteRequest(irp, STATUS_NOT_SUPPORTED);
  if (fcb.Handles != 1) return CompleteRequest(irp, STATUS_SHARING_VIOLATION);
  ParentBeneath parent(volume.Backing.RootFd, fcb.Path, Links::Refuse);
  if (parent.Fd() < 0) return CompleteRequest(irp, StatusFromErrno(parent.Error()));
  const char* leaf = parent.Leaf().c_str();
  struct stat named {};
  if (::fstatat(parent.Fd(), leaf, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    return CompleteRequest(irp, STATUS_OBJECT_NAME_NOT_FOUND);  // the name leads to another file now
  }
  if (::unlinkat(parent.Fd(), leaf, 0) != 0) return CompleteRequest(irp, StatusFromErrno(errno));
  // From here the empty file has no name: a failure leaves the open holding a deleted file, and no link.
  const auto fail = [&](int error) {
    fcb.DeletePending = true;
    fcb.Unlinked = true;
    ForgetFcb(volume, fcb);
    return CompleteRequest(irp, StatusFromErrno(error));
  };
  if (::symlinkat(target.c_str(), parent.Fd(), leaf) != 0) return fail(errno);
  const int linkFd = ::openat(parent.Fd(), leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat link {};
  if (linkFd < 0 || ::fstat(linkFd, &link) != 0 || ::fchownat(linkFd, "", st.st_uid, st.st_gid, AT_EMPTY_PATH) != 0) {
    const int error = errno;
    if (linkFd >= 0) ::close(linkFd);
    ::unlinkat(parent.Fd(), leaf, 0);
    return fail(error);
  }
  TakeOnLink(volume, fcb, ccb, linkFd, link);
  return CompleteRequest(irp, STATUS_SUCCESS);
}

}  // namespace zvnt::hostfs
