// A FUSE view of one volume of the kernel model: the Linux directory tree an application sees at the mount
// point, served by sending the model's own requests to the top of the volume's device stack, so that a filter
// attached above the file system sees opens, creates, paging and non-cached reads, writes, set-information,
// cleanup and close as it would on Windows. Page-cache misses arrive as paging reads; files the application
// opened with O_DIRECT are read without the page cache, as non-cached reads. The kernel keeps a file's pages
// across opens only while the file is provably unchanged (page_cache_policy.h).
//
// The view may be mounted over the volume's own directory: the volume was opened before the mount, and the view
// never reaches the volume through the mount point. Permissions are checked by the kernel against the owner,
// group and mode the view reports; with root the view is open to every user.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ntstatus.h"
#include "platform/base/win_types.h"
#include "platform/host/view_open_quota.h"

namespace zv {

// The type of a view's mount in the mount table.
inline constexpr char kFuseViewType[] = "fuse.zenvaro";

struct FuseViewOptions {
  // How long the kernel may trust names and attributes without asking again (seconds). 0 keeps every stat and
  // every open current with the volume. An attribute timeout above 0 is only for a view whose owner invalidates
  // each file that changes behind it (InvalidateFile): the kernel then asks for attributes once, not before
  // every buffered read.
  double EntryTimeout = 0;
  double AttributeTimeout = 0;
  // Folders below the root ("/name") whose files the daemon writes itself, past the view and unseen by the watch:
  // their attributes are never kept, whatever AttributeTimeout says. Matched without regard to ASCII case.
  std::vector<std::string> SelfWrittenFolders;
  // The bound on opens of users but root, shared by every view of the daemon; null: none.
  std::shared_ptr<ViewOpenQuota> Opens;
  // How long Stop waits for the kernel to let go of the mount before it aborts the connection, and again after.
  std::chrono::milliseconds StopWait{5000};
};

class FuseView {
 public:
  explicit FuseView(FuseViewOptions options = {});
  ~FuseView();  // stops the view
  FuseView(const FuseView&) = delete;
  FuseView& operator=(const FuseView&) = delete;

  // Mounts the view of the volume whose (real) device is `volumeDeviceName` ("\Device\...") on `mountpoint` and
  // serves it on threads of its own. STATUS_INVALID_DEVICE_STATE while running; the volume's open status when
  // its root cannot be opened; STATUS_UNSUCCESSFUL when the mount fails (no /dev/fuse, no right to mount).
  NTSTATUS Start(const std::string& mountpoint, std::u16string_view volumeDeviceName);
  // Unmounts and ends the threads, waiting at most twice StopWait; STATUS_TIMEOUT when the kernel would not let
  // go even after the connection was aborted (the session is then left to the process).
  NTSTATUS Stop();
  // Unmounts the view at once unless a file or folder is open through it (STATUS_DEVICE_BUSY: the view goes on
  // as it was); then ends as Stop does.
  NTSTATUS StopUnlessBusy();
  bool Running() const;

  // The file with this index (its inode on the volume) changed behind the view: the kernel drops its pages and
  // attributes, and its next open starts with an empty page cache. Not to be called from a request of the view,
  // nor while Start or Stop runs.
  NTSTATUS InvalidateFile(ULONGLONG fileIndex);

  // Anything on the volume may have changed (the watch lost events): every file the kernel holds is dropped
  // as InvalidateFile drops one. Same rules.
  NTSTATUS InvalidateAll();

 private:
  struct Session;
  FuseViewOptions m_options;
  std::unique_ptr<Session> m_session;
};

}  // namespace zv
