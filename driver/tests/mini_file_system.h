// A tiny disk file system for tests. Its control device mounts the volume of any disk device with a VPB that it
// is asked to (or refuses, as told); every request to a mounted volume device is counted and then completed
// with success, or held until the test completes it.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/nt/io_manager.h"

namespace zv::test {

class MiniFileSystem {
 public:
  // Registers the file system. `mountStatus` is what a mount answers; success mounts.
  explicit MiniFileSystem(const WCHAR* driverName = u"\\FileSystem\\MiniFs",
                          DEVICE_TYPE type = FILE_DEVICE_DISK_FILE_SYSTEM, NTSTATUS mountStatus = STATUS_SUCCESS);
  // Unregisters, completes held requests with STATUS_CANCELLED and deletes every device it made.
  ~MiniFileSystem();
  MiniFileSystem(const MiniFileSystem&) = delete;
  MiniFileSystem& operator=(const MiniFileSystem&) = delete;

  PDRIVER_OBJECT Driver() const { return m_driver; }
  PDEVICE_OBJECT ControlDevice() const { return m_control; }
  void Unregister();
  void SetMountStatus(NTSTATUS status) { m_mountStatus = status; }
  // Mounts and requests are completed at DISPATCH_LEVEL, as from a DPC.
  void CompleteAtDispatch(bool on) { m_atDispatch = on; }

  // The volume device mounted on `realDevice`, or nullptr.
  PDEVICE_OBJECT VolumeDevice(PDEVICE_OBJECT realDevice);
  // Takes the volume off the VPB; with `deleteDevice` the volume device is deleted too (a device kept is
  // mounted again by the next mount of the same real device).
  void Dismount(PDEVICE_OBJECT realDevice, bool deleteDevice = true);

  // Requests that reached volume devices, by major code.
  ULONG Count(UCHAR major);
  void HoldRequests(bool hold) { m_hold = hold; }
  ULONG HeldCount();
  // Completes the held requests with `status` (reads and writes with their whole length on success).
  void CompleteHeld(NTSTATUS status = STATUS_SUCCESS);

 private:
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS Mount(PIRP irp);
  NTSTATUS Serve(PIRP irp);
  static void Finish(PIRP irp, NTSTATUS status);
  void FinishNow(PIRP irp, NTSTATUS status);

  PDRIVER_OBJECT m_driver = nullptr;
  PDEVICE_OBJECT m_control = nullptr;
  bool m_registered = false;
  NTSTATUS m_mountStatus;
  bool m_hold = false;
  bool m_atDispatch = false;
  std::mutex m_lock;
  std::map<PDEVICE_OBJECT, PDEVICE_OBJECT> m_volumes;  // real device -> volume device, each referenced
  std::map<UCHAR, ULONG> m_counts;
  std::vector<PIRP> m_held;
};

}  // namespace zv::test
