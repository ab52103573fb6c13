// Emptying the system's file cache, so that the next reads come from the disks.
#pragma once

namespace zv::win32 {

// Writes dirty pages back, then drops the clean ones. False when the process may not (not root, or a
// read-only /proc/sys): the cache then stays as it is.
bool EmptySystemFileCache();

}  // namespace zv::win32
