// What a volume answers to IRP_MJ_QUERY_VOLUME_INFORMATION: the classes the driver asks for and their records.
#pragma once

#include "platform/nt/kernel_types.h"

enum FS_INFORMATION_CLASS {
  FileFsVolumeInformation = 1,
  FileFsSizeInformation = 3,
  FileFsDeviceInformation = 4,
  FileFsAttributeInformation = 5,
};

struct FILE_FS_SIZE_INFORMATION {
  LARGE_INTEGER TotalAllocationUnits;
  LARGE_INTEGER AvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};
static_assert(sizeof(FILE_FS_SIZE_INFORMATION) == 24);

struct FILE_FS_DEVICE_INFORMATION {
  ULONG DeviceType;  // DEVICE_TYPE of the volume's real device
  ULONG Characteristics;
};
static_assert(sizeof(FILE_FS_DEVICE_INFORMATION) == 8);

constexpr ULONG FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr ULONG FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr ULONG FILE_UNICODE_ON_DISK = 0x00000004;

struct FILE_FS_ATTRIBUTE_INFORMATION {
  ULONG FileSystemAttributes;
  LONG MaximumComponentNameLength;
  ULONG FileSystemNameLength;  // bytes
  WCHAR FileSystemName[1];
};
static_assert(offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) == 12);
