// Where the system booted from: the byte offsets of the boot partition (the one the system runs from) and of the
// system partition (the one it started from) on their disks. On Linux both are the partition that holds the
// root file system; its start is in /sys/dev/block/<major>:<minor>/start, in 512-byte sectors. Tests install an
// answer of their own.
#pragma once

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

struct BOOTDISK_INFORMATION {
  LONGLONG BootPartitionOffset;
  LONGLONG SystemPartitionOffset;
  ULONG BootDeviceSignature;
  ULONG SystemDeviceSignature;
};
using PBOOTDISK_INFORMATION = BOOTDISK_INFORMATION*;

// STATUS_INVALID_PARAMETER for a buffer smaller than the record; STATUS_UNSUCCESSFUL when the root file system
// lies on no partition the system can name. Passive level.
NTSTATUS IoGetBootDiskInformation(PBOOTDISK_INFORMATION information, ULONG size);

namespace zvnt {

// Makes IoGetBootDiskInformation answer `status` and, on success, the two offsets, for its lifetime.
class ScopedBootDiskInformation {
 public:
  ScopedBootDiskInformation(NTSTATUS status, LONGLONG bootPartitionOffset, LONGLONG systemPartitionOffset);
  ~ScopedBootDiskInformation();
  ScopedBootDiskInformation(const ScopedBootDiskInformation&) = delete;
  ScopedBootDiskInformation& operator=(const ScopedBootDiskInformation&) = delete;
};

}  // namespace zvnt
