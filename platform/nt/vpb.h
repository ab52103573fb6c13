// The volume parameter block: which file-system volume device is mounted on a real (disk) device.
#pragma once

#include "platform/nt/kernel_types.h"

struct DEVICE_OBJECT;

constexpr USHORT VPB_MOUNTED = 0x0001;
constexpr USHORT VPB_LOCKED = 0x0002;
constexpr USHORT VPB_PERSISTENT = 0x0004;
constexpr USHORT VPB_REMOVE_PENDING = 0x0008;
constexpr USHORT VPB_RAW_MOUNT = 0x0010;

constexpr ULONG MAXIMUM_VOLUME_LABEL_LENGTH = 32 * sizeof(WCHAR);

struct VPB {
  CSHORT Type;
  CSHORT Size;
  USHORT Flags;
  USHORT VolumeLabelLength;  // bytes
  DEVICE_OBJECT* DeviceObject;  // the file system's volume device
  DEVICE_OBJECT* RealDevice;    // the disk device
  ULONG SerialNumber;
  ULONG ReferenceCount;
  WCHAR VolumeLabel[MAXIMUM_VOLUME_LABEL_LENGTH / sizeof(WCHAR)];
};
using PVPB = VPB*;

void IoAcquireVpbSpinLock(PKIRQL irql);
void IoReleaseVpbSpinLock(KIRQL irql);
