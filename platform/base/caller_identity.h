// Who sent a control request, as the control socket learned it from the peer's credentials.
#pragma once

#include "platform/base/win_types.h"

namespace zv {

struct CallerIdentity {
  ULONG Uid = 0;
  bool Privileged = false;  // root or a member of the configured admin group
};

}  // namespace zv
