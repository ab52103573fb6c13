// CEFSFilterDevice: the filter above a disk file system's control device. It watches mounts; once the file
// system has mounted a volume it attaches a volume filter above the new volume device, unless the volume is
// a floppy, remote, virtual or shadow-copy volume.
#pragma once

#include "driver/filter_device.h"

constexpr ULONG UNSUPPORTED_VOLUME_CHARACTERISTICS = FILE_FLOPPY_DISKETTE | FILE_REMOTE_DEVICE | FILE_VIRTUAL_VOLUME;

class CEFSFilterDevice {
 public:
  // Called under the driver lock. True when a filter is attached to the file system's control device.
  static bool Initialize(PDEVICE_OBJECT fsControlDevice);

  static NTSTATUS FileSystemControl(DeviceContext* context, PIRP request);
  static NTSTATUS PostFileSystemControl(DeviceContext* context, PIRP request, PVOID completionContext);

  // By the system version. A failure status when the volume's driver name cannot be had.
  static NTSTATUS IsShadowCopyVolume(PDEVICE_OBJECT realDevice, bool* shadowCopy);

 private:
  // Passive level; `realDevice` carries the reference taken when the mount came by.
  static NTSTATUS OnMountWi(ULONG fromWorkItem, PDEVICE_OBJECT device, PIRP request, PVOID realDevice);
};
