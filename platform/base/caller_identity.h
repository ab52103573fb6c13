// Who sent a request: a control request, as the control socket learned it from the peer's credentials, or a
// file operation that a FUSE view serves for an application.
#pragma once

#include <vector>

#include "platform/base/win_types.h"

namespace zv {

struct CallerIdentity {
  ULONG Uid = 0;
  bool Privileged = false;  // root or a member of the configured admin group
  ULONG Gid = 0;
  ULONG ProcessId = 0;
  std::vector<ULONG> Groups{};  // supplementary groups, where known
};

}  // namespace zv
