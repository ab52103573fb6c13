// The daemon Zenvar put together, in the order the steps depend on each other: the pid file; the volume map
// (it also names the processes' images for the kernel model); host facts and the source watch, taken while the
// source directories are still uncovered; the kernel model with hostfs; the driver; the volumes; the process
// watch; a FUSE view of each volume that names one; the control socket. A volume whose directory is missing
// is left out and taken, with its view, once the directory appears; a volume whose directory is removed while
// it is mounted loses its media. Stop undoes what Start did, in
// reverse: socket, views (bounded), the driver's shutdown notice, process watch, process images, volumes,
// source watch, pid file. The daemon never opens a path below its own views.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/control_device_requests.h"
#include "platform/host/control_socket_server.h"
#include "platform/host/driver_boot.h"
#include "platform/host/fuse_view.h"
#include "platform/host/kernel_model_boot.h"
#include "platform/host/kernel_process_images.h"
#include "platform/host/pid_file.h"
#include "platform/host/process_watch.h"
#include "platform/host/source_change_router.h"
#include "platform/host/source_watch.h"
#include "platform/host/volume_map.h"
#include "platform/host/volume_mounts.h"

namespace zv {

class ZenvarDaemon {
 public:
  ZenvarDaemon();
  ~ZenvarDaemon();  // stops
  ZenvarDaemon(const ZenvarDaemon&) = delete;
  ZenvarDaemon& operator=(const ZenvarDaemon&) = delete;

  // False with the failed step in *error, everything done before it undone.
  bool Start(std::string* error);
  // False when a view or a volume would not let go in time (they are left to the process's end).
  bool Stop();

  // One line per view: where it is and which volume it shows.
  std::vector<std::string> Views() const;

  // Lets go of the volume as a device removal wants: refused (STATUS_DEVICE_BUSY, nothing changed) while files
  // of it are open through its view or held by the driver; otherwise its view stops, the driver closes a cache
  // file on it, and it is dismounted, until the daemon starts again. STATUS_OBJECT_NAME_NOT_FOUND when the
  // daemon holds no such volume.
  NTSTATUS ReleaseVolume(std::u16string_view device);
  // Undoes a release whose device stayed: the volume is mounted again with its view, as long as its directory
  // still lies on the file system it was released from (else STATUS_NO_SUCH_DEVICE, nothing changed).
  // STATUS_OBJECT_NAME_NOT_FOUND for a volume not released.
  NTSTATUS TakeBackVolume(std::u16string_view device);

 private:
  bool Steps(std::string* error);
  bool StartView(const VolumeMapEntry& volume, FuseViewOptions options, std::string* error);
  // The options a view of the volume gets from the watch that covers its directory, if any.
  FuseViewOptions ViewOptionsOf(const VolumeMapEntry& volume) const;
  // Until Stop: takes the volumes whose directories were missing at start as their directories appear, and
  // takes the media of a mounted volume whose directory is removed.
  void FollowDirectories();
  // The control socket's requests: the daemon's own, the rest for the driver.
  ControlReply HandleRequest(ULONG code, std::span<const BYTE> input, ULONG outputLength,
                             const CallerIdentity& caller);
  // Undoes a release that could not finish; the status to report.
  NTSTATUS CancelRelease(const VolumeMapEntry& volume, bool viewStopped, NTSTATUS status);
  // Mounts a volume after the start, with a watch of its own started before its view covers the directory.
  // False with the reason in *error; *watchProblems says why changes beneath it go unwatched, if they do.
  bool TakeLateVolume(const VolumeMapEntry& volume, const VolumeFacts& facts, std::string* error,
                      std::string* watchProblems);

  PidFile m_pidFile;
  std::vector<VolumeMapEntry> m_volumes;
  SourceChangeRouter m_router;
  std::unique_ptr<SourceWatch> m_sourceWatch;
  // One for each volume taken after the start, started before it was mounted; the follower's until Stop.
  std::vector<std::unique_ptr<SourceWatch>> m_lateWatches;
  std::unique_ptr<KernelProcessImages> m_processImages;
  KernelModelBoot m_model;
  DriverBoot m_driver;
  bool m_driverStarted = false;
  VolumeMounts m_mounts;
  std::unique_ptr<ProcessWatch> m_processWatch;
  struct View {
    const VolumeMapEntry* volume;
    std::unique_ptr<FuseView> view;
  };
  std::shared_ptr<ViewOpenQuota> m_viewOpens;  // shared by every view
  mutable std::mutex m_viewsLock;  // m_views, while a volume may arrive
  std::vector<View> m_views;
  // The thread's while it runs: volumes whose directories are missing, and mounted ones not under their view.
  std::vector<const VolumeMapEntry*> m_waiting;
  std::vector<const VolumeMapEntry*> m_present;
  // Volumes let go of for a removal, with the device number of the file system their directory was on.
  struct Released {
    const VolumeMapEntry* volume;
    unsigned major;
    unsigned minor;
  };
  std::vector<Released> m_released;
  std::mutex m_followLock;  // also held by a release, which changes the volumes the follower looks at
  std::condition_variable m_followEnd;
  bool m_stopping = false;
  std::thread m_follower;
  std::unique_ptr<ControlDeviceRequests> m_driverRequests;
  std::unique_ptr<ControlSocketServer> m_socket;
};

}  // namespace zv
