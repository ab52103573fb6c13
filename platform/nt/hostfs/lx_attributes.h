// The POSIX owner, group and mode that a create's "$LX" extended attributes give a new file or directory.
#pragma once

#include "platform/base/ntstatus.h"
#include "platform/nt/kernel_types.h"

namespace zvnt::hostfs {

// Applies those present in the EA buffer to the open descriptor of the new file.
NTSTATUS ApplyLxAttributes(int fd, const void* eaBuffer, ULONG eaLength);

}  // namespace zvnt::hostfs
