/*
 * Turns an errno value into an NTSTATUS with one switch that keeps no state, so a caller must pass
 * errno before another call changes it.
 */
#include "platform/nt/hostfs/status_from_errno.h"

#include <cerrno>

namespace zvnt::hostfs {

NTSTATUS StatusFromErrno(int error) {
  switch (error) {
    case 0: return STATUS_SUCCESS;
    // A missing name and a missing directory on the way both give ENOENT; Rename tests for it
    // first to report the path instead.
    case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
    case EACCES:
    case EPERM:
    case EROFS:
    case EXDEV:  // a link that leads out of the volume
    case ELOOP: return STATUS_ACCESS_DENIED;
    case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
    case ENOTEMPTY: return STATUS_DIRECTORY_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return STATUS_DISK_FULL;
    case ENAMETOOLONG: return STATUS_NAME_TOO_LONG;
    case EINVAL: return STATUS_INVALID_PARAMETER;
    case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    case EBUSY:
    case ETXTBSY: return STATUS_SHARING_VIOLATION;
    case ENOMEDIUM: return STATUS_NO_MEDIA_IN_DEVICE;
    // An error not listed above ends here too, so a failure cannot come back as success.
    case EIO:
    default: return STATUS_IO_DEVICE_ERROR;
  }
}

}  // namespace zvnt::hostfs
