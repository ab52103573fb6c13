// A view left mounted by a daemon that was killed: its FUSE connection has no server any more, every access to
// the folder fails with "Transport endpoint is not connected", and nothing can be mounted there until it goes.
#pragma once

#include <string>

namespace zv {

// Detaches the dead views (type fuse.zenvaro, no server) mounted exactly on `mountpoint`; a live view, any
// other mount and any other place are left alone. The number of mounts detached, or -1 with the reason in *error.
int ClearDeadView(const std::string& mountpoint, std::string* error);

}  // namespace zv
