// The POSIX owner, group and mode that "$LX" extended attributes give a file: a new one through its create, any
// through IRP_MJ_SET_EA.
#pragma once

#include "platform/base/ntstatus.h"
#include "platform/nt/kernel_types.h"

namespace zvnt::hostfs {

// Applies those present in the EA buffer to the open descriptor.
NTSTATUS ApplyLxAttributes(int fd, const void* eaBuffer, ULONG eaLength);

}  // namespace zvnt::hostfs
