// The one map from the status of a model request to the errno a FUSE view answers with.
#pragma once

#include "platform/base/ntstatus.h"

namespace zv {

// 0 for success statuses; EIO for errors without a closer meaning.
int ErrnoFromStatus(NTSTATUS status);

}  // namespace zv
