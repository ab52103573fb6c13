// File-system registration and volume mounting. A file system registers its control device; filters learn of
// every registration through their notification routine and attach above that control device. The first open
// of a volume's real device that is not mounted offers the volume to the registered file systems of its kind,
// newest first, through the top of each control device's stack, so that a filter there sees the mount.
#pragma once

#include "platform/nt/device_object.h"

void IoRegisterFileSystem(PDEVICE_OBJECT controlDevice);
void IoUnregisterFileSystem(PDEVICE_OBJECT controlDevice);

using PDRIVER_FS_NOTIFICATION = void (*)(PDEVICE_OBJECT controlDevice, BOOLEAN active);
// The routine is called at once for every file system already registered, then for every change.
NTSTATUS IoRegisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine);
void IoUnregisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine);

// The real device under a mounted file-system volume device, referenced.
NTSTATUS IoGetDiskDeviceObject(PDEVICE_OBJECT fileSystemDevice, PDEVICE_OBJECT* diskDevice);

namespace zvnt {

// Mounts the volume of a real device that has a VPB and is not mounted. STATUS_SUCCESS when it is mounted
// (or needs no mount); the first failure other than STATUS_UNRECOGNIZED_VOLUME; STATUS_UNRECOGNIZED_VOLUME
// when no file system knows it. PASSIVE_LEVEL only.
NTSTATUS MountVolume(PDEVICE_OBJECT realDevice);

}  // namespace zvnt
