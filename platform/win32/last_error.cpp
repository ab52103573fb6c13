/*
 * Keeps the last Win32 error of each thread and translates errno values into such errors for the
 * calls built on POSIX.
 */
#include "platform/win32/error_codes.h"

#include <cerrno>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

// Successful calls need not reset the value, so it tells something only after a call has reported
// failure.
void SetLastError(DWORD error) { t_lastError = error; }

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;  // Windows refuses to open a directory as a file this way
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // Takes in whatever is not listed, ELOOP among them, which is why the removal code tests for
    // ELOOP before it calls this.
    default: return ERROR_IO_DEVICE;
  }
}
