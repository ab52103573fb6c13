// Share access of a file: which opens read, write or delete it and what each lets others do. A file system
// keeps one SHARE_ACCESS per file and checks every open against it.
#pragma once

#include "platform/base/ntstatus.h"
#include "platform/nt/file_object.h"

struct SHARE_ACCESS {
  ULONG OpenCount;
  ULONG Readers;
  ULONG Writers;
  ULONG Deleters;
  ULONG SharedRead;
  ULONG SharedWrite;
  ULONG SharedDelete;
};
using PSHARE_ACCESS = SHARE_ACCESS*;

// Sets the file object's access and share bits from the request. STATUS_SHARING_VIOLATION when the open
// conflicts with the opens already counted; with `update`, a compatible open is counted.
NTSTATUS IoCheckShareAccess(ACCESS_MASK desiredAccess, ULONG desiredShareAccess, PFILE_OBJECT file,
                            PSHARE_ACCESS shareAccess, BOOLEAN update);
// Takes a counted open out again (at cleanup).
void IoRemoveShareAccess(PFILE_OBJECT file, PSHARE_ACCESS shareAccess);
