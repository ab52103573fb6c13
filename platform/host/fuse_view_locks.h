// The lock requests of a FUSE view: fcntl record locks and flock locks behave as on a local file (the view's
// lock table decides), and each lock taken or given up is told to the volume as an advisory byte-range lock
// of the open it was taken through, so that the filters above the file system see it.
#pragma once

#include <cstdint>

#include "platform/host/fuse_view_state.h"

namespace zv {

void GetLock(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi, struct flock* lock);
// A request that may sleep waits without holding a thread of the view, until it is granted or interrupted.
void SetLock(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi, struct flock* lock, int sleep);
void WholeFileLock(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi, int op);

// A descriptor of the open was closed by `owner`: its record locks on the file go.
void ReleaseOwnerLocks(FuseViewState& state, const ViewHandle& open, std::uint64_t owner);
// The open's last reference went: every lock taken through it goes.
void ReleaseOpenLocks(FuseViewState& state, const ViewHandle& open);
// Answers every waiting request of a view that stops; its session must still exist.
void AnswerLockWaiters(FuseViewState& state);

}  // namespace zv
