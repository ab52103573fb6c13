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
