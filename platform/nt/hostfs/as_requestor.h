// File-system work done with a requestor's rights instead of the daemon's: on a thread of its own whose
// file-system uid, gid and supplementary groups are the requestor's, so that the kernel checks every path
// step and the open itself as it would for the requestor, and what is opened stays what was checked.
#pragma once

#include <functional>

#include "platform/base/caller_identity.h"

namespace zvnt::hostfs {

// Runs `work` as `requestor`, and waits for it. False, with `work` not run, when the thread cannot take on
// those rights (the daemon lacks the privilege to).
bool RunAsRequestor(const zv::CallerIdentity& requestor, const std::function<void()>& work);

}  // namespace zvnt::hostfs
