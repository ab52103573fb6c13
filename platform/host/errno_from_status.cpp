/*
 * Folds the statuses into a smaller set of errno values with one switch, so an errno does not tell
 * which status it came from.
 */
#include "platform/host/errno_from_status.h"

#include <cerrno>

namespace zv {

int ErrnoFromStatus(NTSTATUS status) {
  // Informational codes such as STATUS_PENDING (0x103) count as success and give 0; warnings go on
  // to the switch, and one without a case ends as EIO.
  if (NT_SUCCESS(status)) return 0;
  switch (status) {
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_NOT_FOUND:
    case STATUS_NO_SUCH_FILE:
    case STATUS_FILE_DELETED:
    case STATUS_DELETE_PENDING: return ENOENT;  // being deleted: gone for POSIX
    case STATUS_OBJECT_NAME_COLLISION: return EEXIST;
    case STATUS_ACCESS_DENIED:
    case STATUS_CANNOT_DELETE: return EACCES;
    case STATUS_SHARING_VIOLATION:
    case STATUS_DEVICE_BUSY: return EBUSY;
    case STATUS_FILE_IS_A_DIRECTORY: return EISDIR;
    case STATUS_NOT_A_DIRECTORY: return ENOTDIR;
    case STATUS_DIRECTORY_NOT_EMPTY: return ENOTEMPTY;
    case STATUS_DISK_FULL: return ENOSPC;
    case STATUS_NAME_TOO_LONG: return ENAMETOOLONG;
    case STATUS_OBJECT_NAME_INVALID:
    case STATUS_NOT_A_REPARSE_POINT:
    case STATUS_INVALID_PARAMETER: return EINVAL;
    case STATUS_INSUFFICIENT_RESOURCES:
    case STATUS_NO_MEMORY: return ENOMEM;
    case STATUS_NO_MEDIA_IN_DEVICE: return ENOMEDIUM;
    case STATUS_NOT_SAME_DEVICE: return EXDEV;
    // ENOSYS is avoided: for several operations the kernel's FUSE side takes it as "never
    // implemented" and stops sending them.
    case STATUS_NOT_SUPPORTED:
    case STATUS_NOT_IMPLEMENTED:
    case STATUS_INVALID_DEVICE_REQUEST:
    case STATUS_INVALID_INFO_CLASS: return EOPNOTSUPP;
    case STATUS_INVALID_HANDLE: return EBADF;
    case STATUS_CANCELLED: return EINTR;
    // What getxattr and listxattr report when the caller's buffer is too short.
    case STATUS_BUFFER_TOO_SMALL: return ERANGE;
    // What a non-blocking POSIX lock request reports on a conflict.
    case STATUS_LOCK_NOT_GRANTED: return EAGAIN;
    case STATUS_VOLUME_DISMOUNTED:
    case STATUS_DEVICE_REMOVED:
    case STATUS_NO_SUCH_DEVICE: return ENODEV;
    default: return EIO;
  }
}

}  // namespace zv
