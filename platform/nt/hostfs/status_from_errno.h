// The one place where POSIX errno values become NTSTATUS for hostfs.
#pragma once

#include "platform/base/ntstatus.h"

namespace zvnt::hostfs {

NTSTATUS StatusFromErrno(int error);

}  // namespace zvnt::hostfs
