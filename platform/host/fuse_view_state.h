// What the request handlers of a FUSE view share: the volume, the node table and the options.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/host/fuse_node_table.h"
#include "platform/host/fuse_view.h"
#include "platform/host/view_locks.h"
#include "platform/host/view_open_quota.h"
#include "platform/host/view_volume.h"

namespace zv {

// What fuse_file_info::fh points at: an open file or directory. The state owns every open until the kernel
// releases it, and closes those the kernel never released when the view stops.
struct OpenNode {
  virtual ~OpenNode() = default;
  ViewOpenQuota::Share share;  // given back once the handle has closed
  std::unique_ptr<ViewHandle> handle;
};

struct FuseViewState {
  FuseViewState(std::u16string device, FuseViewOptions options) : Volume(std::move(device)), Options(options) {}

  ViewVolume Volume;
  FuseViewOptions Options;
  FuseNodeTable Nodes;
  ULONG Alignment = 4096;  // of paging and non-cached transfers: the page, or the sector when larger
  // Guards Locks, and keeps what the volume is told of them in the order they change.
  std::mutex LocksLock;
  ViewLocks Locks;

  // Takes the open over and returns what fuse_file_info::fh is to hold.
  uint64_t Adopt(std::unique_ptr<OpenNode> open);
  // Closes the open that fh names.
  void Release(uint64_t fh);
  void ReleaseAll();

 private:
  std::mutex m_opensLock;
  std::unordered_map<OpenNode*, std::unique_ptr<OpenNode>> m_opens;
};

// The table of request handlers; fuse_req_userdata of each request is the FuseViewState.
const fuse_lowlevel_ops& FuseViewOperations();
FuseViewState& StateOf(fuse_req_t req);
// The application a request comes from: the view acts for it.
CallerIdentity CallerOf(fuse_req_t req);

}  // namespace zv
